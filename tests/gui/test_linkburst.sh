#!/bin/bash
# The instance under a burst of links: 600 links in one later start are each
# activated exactly once and the instance lives on, also with a limit of 64
# open descriptors. On the way: an instance whose output goes to a pipe that
# nobody reads any more keeps running, and the link it was started with does
# not stay in its command line for other users to read.
#
# The application runs offscreen with a recording fixture tool in place of
# the helper: a shell script that appends its arguments to a log.
set -eEuo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR
# shellcheck source=../lib.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../lib.sh"

bin=${VYRE_RUNNER_BIN:?}
work=$(mktemp -d)
app_pid=''
stop_app() { stop_process "$app_pid" 5; app_pid=''; }
at_exit rm -rf "$work"
at_exit stop_app

# The application finds its tool in the resources folder next to its binary.
mkdir -p "$work/app/bin" "$work/app/share/vyre-runner"
cp "$bin" "$work/app/bin/vyre-runner"
cp -r "$(dirname "$bin")/../share/vyre-runner"/. "$work/app/share/vyre-runner/"
cp -r "$(dirname "$bin")/../libexec" "$work/app/libexec"
cat >"$work/app/share/vyre-runner/moku-mcp" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$*" >>'$work/runs'
SCRIPT
chmod +x "$work/app/share/vyre-runner/moku-mcp"
app=$work/app/bin/vyre-runner

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" QT_QPA_PLATFORM=offscreen
# Without a runtime folder the instance says which folder it uses instead:
# a message on its output at every start.
unset XDG_RUNTIME_DIR
mkdir -p "$HOME"
no_update_checks

link_for() { echo "vyre://activate?token=$1&device=dev-$1&txn=txn-$1"; }
runs() { cat "$work/runs" 2>/dev/null || true; }
activations() { runs | grep -c "^activate $1\$" || true; }
activated() { [ "$(activations "$1")" -ge 1 ]; }
burst_activations() { runs | grep -c "^activate $1-" || true; }
all_activated() { [ "$(burst_activations "$1")" -ge "$2" ]; }

# 600 links in one start: it exits 0, each link is activated exactly once
# and the instance is still there. $1 names the round.
burst() {
    local links=() i status=0
    for i in $(seq 600); do links+=("$(link_for "$1-$i")"); done
    timeout 120 "$app" "${links[@]}" >"$work/burst-$1.log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || fail "the start with 600 links exited $status: $(cat "$work/burst-$1.log")"
    wait_for 300 all_activated "$1" 600 || fail "$(burst_activations "$1") of 600 links activated"
    sleep 1
    [ "$(burst_activations "$1")" -eq 600 ] || fail "$(burst_activations "$1") activations for 600 links"
    local twice
    twice=$(runs | grep "^activate $1-" | sort | uniq -d | head -3)
    [ -z "$twice" ] || fail "activated more than once: $twice"
    alive "$app_pid" || fail "the instance ended during the burst"
}

# --- an instance whose output pipe has no reader, started with a link.
note "instance with a closed output pipe"
(
    sleep 0.5 # the reader has gone by then
    echo "$BASHPID" >"$work/app.pid"
    exec "$app" "$(link_for first-secret)"
) 2>&1 | true &
wait_for 10 test -s "$work/app.pid" || fail "the instance did not start"
app_pid=$(cat "$work/app.pid")
wait_for 60 activated first-secret || fail "the instance's own link was not activated"
alive "$app_pid" || fail "the instance ended when its output pipe had no reader"
! tr '\0' ' ' <"/proc/$app_pid/cmdline" | grep -q first-secret ||
    fail "the link is still in the instance's command line: $(tr '\0' ' ' <"/proc/$app_pid/cmdline")"

note "600 links in one start"
burst wide
stop_app

# --- the same with 64 descriptors at most, hard limit included.
note "600 links in one start, ulimit -n 64"
rm -f "$work/runs"
(ulimit -n 64 && exec "$app" >"$work/app64.log" 2>&1) &
app_pid=$!
wait_for 30 grep -q '^status' "$work/runs" || fail "the instance did not start: $(cat "$work/app64.log")"
burst narrow
grep -q 'Too many open files' "$work/app64.log" && fail "descriptors ran out: $(tail -5 "$work/app64.log")"
echo "PASS"
