#!/bin/bash
# "Quit" in the tray icon's menu, while tool runs hang: the application ends
# with status 0, and its tool runs end with it, also what they started in a
# session of their own. vyre-runner on a private X server (Xvfb) with trayer
# as the tray host, driven with xdotool. (Signals and --status:
# tests/integration/test_ending.sh.)
# shellcheck disable=SC2015 # "A && B || fail": fail runs when A or B fails, as meant
set -eEuo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR
# shellcheck source=../lib.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../lib.sh"

bin=${VYRE_RUNNER_BIN:?}
require_tools "packages xvfb, trayer, xdotool, x11-utils, procps, util-linux" \
    Xvfb trayer xdotool xwininfo pgrep setsid

work=$(mktemp -d)
xvfb_pid='' trayer_pid='' app_pid=''
pattern="$work/(app/share/vyre-runner/moku-mcp|linger-)"
kill_fixture() { pkill -KILL -f "$pattern" 2>/dev/null || true; }
on_failure() {
    [ "$exit_status" -ne 0 ] || return 0
    [ -s "$work/app.log" ] && { echo "--- app output:"; cat "$work/app.log"; }
    return 0
}
at_exit rm -rf "$work"
at_exit stop_named xvfb_pid
at_exit stop_named trayer_pid
at_exit kill_fixture
at_exit stop_named app_pid
at_exit on_failure

# A copy of the application whose tool never ends, and starts one process in
# its own group and one in a session of its own.
lingering_tool_app "$work" "$bin"

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
export XDG_STATE_HOME="$work/home/state" XDG_CACHE_HOME="$work/home/cache"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY XDG_CURRENT_DESKTOP DESKTOP_SESSION SESSION_MANAGER || true
unset QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS \
    QT_AUTO_SCREEN_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING QT_FONT_DPI || true
mkdir -p "$HOME" "$XDG_CONFIG_HOME"
no_update_checks
install -d -m 0700 "$XDG_RUNTIME_DIR"

start_xvfb "$work"
start_trayer "$work"
"$work/app/bin/vyre-runner" >"$work/app.log" 2>&1 &
app_pid=$!

icon=''
wait_for 30 find_tray_icon "$app_pid" || fail "no tray icon in trayer's bar"
runs_started() {
    [ -f "$work/started" ] && [ "$(wc -l <"$work/started")" -ge 2 ] &&
        [ "$(pgrep -cf "$work/linger-session")" -ge 2 ]
}
wait_for 30 runs_started || fail "the launch steps did not run the tool"
note "tool runs hang: $(pgrep -cf "$pattern") processes"

# The menu's three items are alike in height: "Quit" is the last.
read -r icon_x icon_y icon_w icon_h < <(x11_geometry "$icon")
xdotool mousemove $((icon_x + icon_w / 2)) $((icon_y + icon_h / 2)) click 3
wait_for 10 find_app_window "$app_pid" 21 21 || fail "a right click on the icon opened no menu"
[ "$found_h" -ge 60 ] || fail "menu too small for three items: ${found_w}x$found_h"
xdotool mousemove $((found_x + found_w / 2)) $((found_y + found_h * 5 / 6)) click 1

gone() { ! alive "$app_pid"; }
wait_for 20 gone || fail "Quit did not end the application"
status=0
wait "$app_pid" || status=$?
app_pid=''
left=$(pgrep -af "$pattern" || true)
[ -z "$left" ] || fail "still running after the app ended:"$'\n'"$left"
[ "$status" -eq 0 ] || fail "the application exited with status $status"
echo "PASS (${SECONDS}s): Quit ended the app (status 0) and every process of its tool runs"
