#!/bin/bash
# However the application ends, its tool runs end with it, and so does
# everything they started, also what left their process group for a session
# of its own: the tray app on SIGTERM, SIGINT and SIGHUP; `--status` on those,
# on Ctrl-C at its terminal, under `timeout` and past its own deadline. Each
# ends with the status the table gives (128 + the signal, as shells report
# it) and leaves no process of the fixture tool behind. ("Quit" in the tray
# menu: tests/gui/test_quitending.sh.)
set -eEuo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR
# shellcheck source=../lib.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../lib.sh"
require_tools "util-linux, procps, coreutils" script setsid pgrep timeout

bin=${VYRE_RUNNER_BIN:?}
work=$(mktemp -d)
app_pid=''
# The fixture's processes, found by the paths in their command lines.
pattern="$work/(app/share/vyre-runner/moku-mcp|linger-)"
kill_fixture() { pkill -KILL -f "$pattern" 2>/dev/null || true; }
at_exit rm -rf "$work"
at_exit kill_fixture
at_exit stop_named app_pid

# A copy of the application whose tool never ends, and starts one process in
# its own group and one in a session of its own.
lingering_tool_app "$work" "$bin"
app="$work/app/bin/vyre-runner"

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
export XDG_CACHE_HOME="$work/cache" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY || true
mkdir -p "$HOME"
no_update_checks
install -d -m 0700 "$XDG_RUNTIME_DIR"
link='vyre://activate?token=T1&device=D1&txn=X1'

# The launch steps' two probes run, each with both of its processes.
runs_started() {
    [ -f "$work/started" ] && [ "$(wc -l <"$work/started")" -ge 2 ] &&
        [ "$(pgrep -cf "$work/linger-session")" -ge 2 ]
}
left_behind() { pgrep -af "$pattern" || true; }

# name | how the app runs | how it ends | exit status
cases=(
    "tray app, SIGTERM|tray|TERM|143"
    "tray app, SIGINT|tray|INT|130"
    "tray app, SIGHUP|tray|HUP|129"
    "--status, SIGTERM|status|TERM|143"
    "--status, SIGINT|status|INT|130"
    "--status, SIGHUP|status|HUP|129"
    "--status, Ctrl-C at its terminal|terminal|ctrl-c|130"
    "timeout 3 --status LINK|timeout|timeout|124"
    "--status past --timeout 1|status|deadline|2"
)
passed=0
for row in "${cases[@]}"; do
    IFS='|' read -r name mode ending expected <<<"$row"
    rm -f "$work/started"
    note "$name"
    case $mode in
    # Started from a script, a job in the background ignores SIGINT (and the
    # app leaves an ignored signal alone): the signal's default back first.
    tray) env --default-signal=INT "$app" >"$work/out" 2>&1 & ;;
    status)
        timeout=60
        [ "$ending" = deadline ] && timeout=1
        env --default-signal=INT "$app" --status --timeout "$timeout" >"$work/out" 2>&1 &
        ;;
    terminal)
        # On a terminal of its own (script): the terminal's ^C reaches it as
        # SIGINT, and its tools, each in a group of its own, get nothing.
        rm -f "$work/keys"
        mkfifo "$work/keys"
        env --default-signal=INT script -qec "'$app' --status --timeout 60" /dev/null \
            <"$work/keys" >"$work/out" 2>&1 &
        exec 7>"$work/keys"
        ;;
    timeout) timeout 3 "$app" --status --timeout 60 "$link" >"$work/out" 2>&1 & ;;
    esac
    app_pid=$!
    wait_for 30 runs_started || fail "$name: the tool did not run: $(cat "$work/out")"
    case $ending in
    TERM | INT | HUP) kill -"$ending" "$app_pid" ;;
    ctrl-c) printf '\003' >&7 ;;
    esac
    status=0
    wait "$app_pid" || status=$?
    app_pid=''
    [ "$mode" != terminal ] || exec 7>&-
    # The moment the app has ended, nothing of its runs is left.
    left=$(left_behind)
    [ -z "$left" ] || fail "$name: still running after the app ended:"$'\n'"$left"
    [ "$status" -eq "$expected" ] ||
        fail "$name: exited with $status, expected $expected: $(cat "$work/out")"
    passed=$((passed + 1))
done
echo "PASS: $passed ways of ending, each with its status and nothing left behind"
