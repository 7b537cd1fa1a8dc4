#!/bin/bash
# `--status` ends the tool runs it started: with a helper tool that never
# exits (and starts a child of its own), `--status --timeout 1` reports, exits
# with status 2, and leaves no process of the tool behind; also when its
# output is a pipe that nobody reads any more.
set -eEuo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR
# shellcheck source=../lib.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../lib.sh"

bin=${VYRE_RUNNER_BIN:?}

work=$(mktemp -d)
# Whatever the outcome, nothing of the fixture may outlive the test.
kill_tools() { [ ! -f "$work/tool-pids" ] || xargs -r kill -KILL <"$work/tool-pids" 2>/dev/null || true; }
at_exit rm -rf "$work"
at_exit kill_tools

# The application finds its tool in the resources folder next to its binary:
# a copy of the binary with a hung fixture tool there.
resources=$(dirname "$bin")/../share/vyre-runner
mkdir -p "$work/app/bin" "$work/app/share/vyre-runner"
cp "$bin" "$work/app/bin/vyre-runner"
cp -r "$resources"/. "$work/app/share/vyre-runner/"
cp -r "$(dirname "$bin")/../libexec" "$work/app/libexec"
cat >"$work/app/share/vyre-runner/moku-mcp" <<SCRIPT
#!/bin/sh
echo \$\$ >>'$work/tool-pids'
sleep 600 &
echo \$! >>'$work/tool-pids'
wait
SCRIPT
chmod +x "$work/app/share/vyre-runner/moku-mcp"

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
export XDG_CACHE_HOME="$work/cache" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
mkdir -p "$HOME"
no_update_checks
install -d -m 0700 "$XDG_RUNTIME_DIR"

status=0
timeout 60 "$work/app/bin/vyre-runner" --status --timeout 1 >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 2 ] || fail "--status exited with $status, expected 2: $(cat "$work/err")"
grep -q 'Runner:' "$work/out" || fail "no report printed: $(cat "$work/out")"
# The launch runs the pairing-status and key-status probes: two runs, each
# a shell and its sleep.
[ "$(wc -l <"$work/tool-pids")" -ge 4 ] || fail "the fixture tool did not run: $(cat "$work/tool-pids" 2>/dev/null)"

# Whether every process of the fixture tool has ended; waits up to 3 s.
all_ended() {
    local left=() pid
    for _ in $(seq 30); do
        left=()
        while read -r pid; do
            alive "$pid" && left+=("$pid")
        done <"$work/tool-pids"
        [ ${#left[@]} -eq 0 ] && return 0
        sleep 0.1
    done
    echo "still running: ${left[*]}" >&2
    return 1
}
all_ended || fail "tool processes still running after --status"
ended=$(wc -l <"$work/tool-pids")

# --- the same with an output pipe whose reader has gone: the report cannot
# be written, and still the runs end and the status says what happened.
rm -f "$work/tool-pids"
{
    sleep 0.5 # the reader has gone by then
    status=0
    timeout 60 "$work/app/bin/vyre-runner" --status --timeout 1 2>"$work/err" || status=$?
    echo "$status" >"$work/status"
} | true
[ "$(cat "$work/status")" -eq 2 ] ||
    fail "--status into a closed pipe exited with $(cat "$work/status"), expected 2: $(cat "$work/err")"
[ "$(wc -l <"$work/tool-pids")" -ge 4 ] || fail "the fixture tool did not run the second time"
all_ended || fail "tool processes still running after --status into a closed pipe"
echo "PASS: --status ended $ended tool processes and exited 2, also into a closed pipe"
