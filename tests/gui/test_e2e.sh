#!/bin/bash
# The whole application as a user meets it: vyre-runner on a private X server
# (Xvfb) with trayer as the tray host, driven with xdotool, using its bundled
# stand-in moku-mcp. The icon opens the panel, "Refresh" and "Register" run
# the tool, a pairing link opened by a second start reaches the running
# instance, the stand-in's run log shows what was run, `--status` reports the
# pairing, and "Quit" ends the application with status 0.
#
# Screenshots land in $VYRE_BINARY_DIR/test-artifacts.
#
# Finding and pressing the panel's controls: as a screen reader does, through
# the accessibility tree. The test runs its own session bus with the AT-SPI
# bus launcher on it and starts the application with Qt's Linux accessibility
# bridge on; tests/gui/a11y.py (Debian's python3 with pyatspi) finds each
# control by role and name, reads texts through the Text interface, takes
# positions from the Component interface and presses buttons through the
# Action interface. Only the tray icon, which lives in trayer's window, is
# clicked with xdotool. The tree is audited with the panel open and after
# pairing: every control has a role and a name a person would understand,
# and every text drawn in the panel can be read there. The layout is checked
# from the controls' positions (two buttons per row, trailing buttons flush
# with the column's right edge, "Refresh" at its left edge), and each press
# against its effect in the run log.
# shellcheck disable=SC2015 # "A && B || fail": fail runs when A or B fails, as meant
set -eEuo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR

bin=${VYRE_RUNNER_BIN:?}
artifacts=${VYRE_BINARY_DIR:?}/test-artifacts
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
# shellcheck source=../lib.sh
source "$here/../lib.sh"
a11y_python=/usr/bin/python3 # Debian's, where python3-pyatspi is installed

require_tools "packages xvfb, trayer, xdotool, x11-utils, imagemagick, dbus-daemon" \
    Xvfb trayer xdotool xwininfo import convert compare sha256sum dbus-daemon dbus-send
[ -x /usr/libexec/at-spi-bus-launcher ] || fail "at-spi-bus-launcher is needed (package at-spi2-core)"
"$a11y_python" -c 'import pyatspi' 2>/dev/null || fail "pyatspi is needed (package python3-pyatspi)"
[ -x "$bin" ] || fail "no application at $bin"

work=$(mktemp -d)
xvfb_pid='' trayer_pid='' app_pid='' bus_pid='' a11y_bus_pid=''

a11y() { "$a11y_python" "$here/a11y.py" "$app_pid" "$@"; }

on_failure() {
    [ "$exit_status" -ne 0 ] || return 0
    [ -n "$xvfb_pid" ] && alive "$xvfb_pid" &&
        timeout 10 import -window root "$artifacts/failure.png" 2>/dev/null || true
    # timeout runs programs, not shell functions: the same command as a11y().
    [ -n "$app_pid" ] && alive "$app_pid" &&
        timeout 20 "$a11y_python" "$here/a11y.py" "$app_pid" tree >"$artifacts/failure-tree" 2>&1 || true
    for log in app forward status; do
        [ -s "$work/$log.log" ] && { echo "--- $log output:"; cat "$work/$log.log"; }
    done
    [ -s "$work/state/runs.jsonl" ] && { echo "--- runs.jsonl:"; cat "$work/state/runs.jsonl"; }
    return 0
}
# Run last to first: the failure report, the processes, the files.
at_exit rm -rf "$work"
at_exit stop_named xvfb_pid
at_exit stop_named bus_pid
at_exit stop_named a11y_bus_pid
at_exit stop_named trayer_pid
at_exit stop_named app_pid
at_exit on_failure

# Nothing may touch the real user's files, settings, session bus or desktop.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
export XDG_STATE_HOME="$work/home/state" XDG_CACHE_HOME="$work/home/cache"
export MOKU_STATE_DIR="$work/state"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY XDG_CURRENT_DESKTOP DESKTOP_SESSION SESSION_MANAGER AT_SPI_BUS_ADDRESS || true
# The panel as it looks without any desktop's theme, style or scaling.
unset QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS \
    QT_AUTO_SCREEN_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING QT_FONT_DPI || true
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$MOKU_STATE_DIR"
no_update_checks
install -d -m 0700 "$XDG_RUNTIME_DIR"
mkdir -p "$artifacts"
rm -f "$artifacts"/{panel-open,after-pairing,panel-after-pairing,failure}.png "$artifacts"/failure-* "$artifacts"/diagnose-x11.txt

# --- a session bus of our own, with the accessibility bus launcher on it.
start_session_bus "$XDG_RUNTIME_DIR"
export DBUS_SESSION_BUS_ADDRESS=$bus_address
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/a11y-bus.log" 2>&1 &
a11y_bus_pid=$!
name_owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q "boolean true"
}
wait_for 20 name_owned org.a11y.Bus ||
    fail "the accessibility bus did not start: $(cat "$work/a11y-bus.log")"

# --- X server on a display number that is free: Xvfb picks it and reports it.
start_xvfb "$work"
read -r screen_w screen_h < <(xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
note "Xvfb on $DISPLAY, ${screen_w}x${screen_h}"

# --- trayer as the tray host, in a bar at the top right.
start_trayer "$work"

run_count() { runs | wc -l; }

# --- the application, with Qt's accessibility bridge on.
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$bin" >"$work/app.log" 2>&1 &
app_pid=$!

# The launch sequence runs the tool's pairing-status probe and key-status probe.
wait_for 30 logged_after 0 '{"args":["status"]}' || fail "no pairing-status probe at launch"
wait_for 30 logged_after 0 '{"args":["runner-status"]}' || fail "no key-status probe at launch"

# The tray icon: the application's small window embedded in trayer's bar.
icon=''
wait_for 30 find_tray_icon "$app_pid" || fail "no tray icon in trayer's bar"
read -r icon_x icon_y icon_w icon_h < <(x11_geometry "$icon")
note "tray icon $icon at $icon_x,$icon_y ${icon_w}x$icon_h"

# --- what a user sends with a report: --diagnose, beside the running app,
# sees this desktop's XEmbed tray (trayer owns the selection) and no
# StatusNotifierWatcher, and ends with 0.
timeout 30 "$bin" --diagnose >"$artifacts/diagnose-x11.txt" 2>&1 ||
    fail "--diagnose ended with $?: $(cat "$artifacts/diagnose-x11.txt")"
grep -q '^  selection owner: 0x' "$artifacts/diagnose-x11.txt" ||
    fail "--diagnose saw no XEmbed tray: $(cat "$artifacts/diagnose-x11.txt")"
grep -qx '  watcher owner: none' "$artifacts/diagnose-x11.txt" ||
    fail "--diagnose saw a watcher where none runs: $(cat "$artifacts/diagnose-x11.txt")"
note "--diagnose: $(grep -c '' "$artifacts/diagnose-x11.txt") lines, XEmbed tray $(sed -n 's/^  selection owner: //p' "$artifacts/diagnose-x11.txt")"

# The panel: the application's visible window that is not the icon.
panel=''
panel_x=0 panel_y=0 panel_w=0 panel_h=0
find_panel() {
    find_app_window "$app_pid" 300 0 || return 1
    panel=$found_window panel_x=$found_x panel_y=$found_y panel_w=$found_w panel_h=$found_h
}

click() { xdotool mousemove "$1" "$2" click 1; }
# Moves the pointer to the panel's top margin, so no hover state or tooltip
# shows in a screenshot.
rest_pointer() { xdotool mousemove $((panel_x + panel_w / 2)) $((panel_y + 3)); }

# Screenshots the screen into $1 and the panel's region into $2, once two
# shots in a row are identical (the panel has finished redrawing).
shoot_settled() {
    local full=$1 crop=$2 previous="$work/previous.png" deadline=$((SECONDS + 20))
    rm -f "$previous"
    while :; do
        find_panel || fail "the panel closed"
        import -window root "$full"
        convert "$full" -crop "${panel_w}x${panel_h}+${panel_x}+${panel_y}" +repage "$crop"
        if [ -f "$previous" ] && [ "$(compare -metric AE "$crop" "$previous" null: 2>&1)" = 0 ]; then
            return 0
        fi
        [ "$SECONDS" -lt "$deadline" ] || fail "the panel never stopped changing"
        cp "$crop" "$previous"
        sleep 0.3
    done
}

# Checks the panel's layout from the positions the accessibility tree
# reports: the footer row holds "Refresh" (leading) and "Quit" (trailing), the
# IDE row above it the "IDEs:" label, the "IDE targets" menu and "Register"
# (trailing, flush with "Quit").
check_layout() {
    local rx ry rw rh qx qy qw qh gx gy gw gh mx my mw mh lx ly lw lh
    read -r rx ry rw rh < <(a11y extents push_button Refresh) || fail "no Refresh button"
    read -r qx qy qw qh < <(a11y extents push_button Quit) || fail "no Quit button"
    read -r gx gy gw gh < <(a11y extents push_button Register) || fail "no Register button"
    read -r mx my mw mh < <(a11y extents any 'IDE targets') || fail "no IDE targets menu"
    read -r lx ly lw lh < <(a11y extents text 'IDEs:') || fail "no IDEs: label"
    centre() { echo $(($1 + $2 / 2)); }
    near() { [ $(($1 - $2)) -le 6 ] && [ $(($2 - $1)) -le 6 ]; }
    near "$(centre "$ry" "$rh")" "$(centre "$qy" "$qh")" || fail "Refresh and Quit are not one row"
    near "$(centre "$gy" "$gh")" "$(centre "$my" "$mh")" || fail "Register and the menu are not one row"
    [ "$gy" -lt "$ry" ] || fail "the IDE row is not above the footer"
    local right=$((panel_x + panel_w - 12))
    [ $((rx - panel_x)) -le 14 ] || fail "Refresh is not at the leading edge: x=$((rx - panel_x))"
    [ $((qx + qw)) -ge $((right - 2)) ] && [ $((qx + qw)) -le $((right + 1)) ] ||
        fail "Quit is not at the trailing edge: $((qx - panel_x))+$qw"
    [ $((gx + gw)) -eq $((qx + qw)) ] || fail "Register is not aligned with Quit: $((gx - panel_x))+$gw"
    [ "$mx" -ge $((lx + lw)) ] && [ $((mx + mw)) -le "$gx" ] || fail "IDE menu not between label and Register"
}

# The accessibility tree shows every control by a sensible name and every
# text as text; $@ are texts that must be among them.
check_tree() {
    local texts expected
    a11y audit >"$work/audit" 2>&1 || fail "accessibility audit: $(cat "$work/audit")"
    texts=$(a11y texts) || fail "the panel's texts cannot be read"
    for expected in "$@"; do
        grep -qxF -- "$expected" <<<"$texts" || fail "no text \"$expected\" in the tree: $texts"
    done
}

# --- open the panel by clicking the icon.
click $((icon_x + icon_w / 2)) $((icon_y + icon_h / 2))
wait_for 15 find_panel || fail "clicking the tray icon opened no panel"
note "panel $panel at $panel_x,$panel_y ${panel_w}x$panel_h"
[ "$panel_w" -eq 320 ] || fail "panel width $panel_w, expected 320"
[ "$panel_x" -ge 0 ] && [ "$panel_y" -ge 0 ] && [ $((panel_x + panel_w)) -le "$screen_w" ] &&
    [ $((panel_y + panel_h)) -le "$screen_h" ] || fail "panel not wholly on screen"
[ "$panel_y" -gt "$icon_y" ] && [ "$panel_y" -le $((icon_y + icon_h + 12)) ] ||
    fail "panel not right below the icon"
rest_pointer
shoot_settled "$artifacts/panel-open.png" "$work/panel.png"
open_h=$panel_h

# --- the panel as a screen reader meets it.
wait_for 20 a11y extents push_button Refresh >/dev/null 2>&1 ||
    fail "the panel's controls are not in the accessibility tree"
check_layout
# The lane's value and the IDE selection are readable, not only painted.
check_tree "VYRE Desktop Runner" "Lane:" "iCloud (app default)" "IDEs:"
[ "$(a11y describe 'IDE targets')" = "Claude Desktop" ] ||
    fail "the IDE menu does not describe its selection: $(a11y describe 'IDE targets')"
note "accessibility tree: $(cat "$work/audit")"
# Read to the end of every text by sentence, word and line, as a screen reader
# reads: each answer comes (a search that never returns would hang the panel).
read_out=$(timeout 60 "$a11y_python" "$here/a11y.py" "$app_pid" read 2>&1) ||
    fail "the panel's texts cannot be read to their end: $read_out"
note "read as a screen reader reads: $read_out"

# --- "Refresh" repeats the launch sequence: both probes run again.
mark=$(run_count)
a11y press Refresh || fail "Refresh could not be pressed"
wait_for 20 logged_after "$mark" '{"args":["status"]}' || fail "Refresh ran no status probe"
wait_for 20 logged_after "$mark" '{"args":["runner-status"]}' || fail "Refresh ran no key-status probe"
rest_pointer

# --- "Register" registers the default selection, Claude Desktop.
shoot_settled "$work/screen.png" "$work/panel.png"
check_layout
mark=$(run_count)
a11y press Register || fail "Register could not be pressed"
wait_for 20 logged_after "$mark" '{"args":["register","claude-desktop"]}' ||
    fail "Register did not register claude-desktop"
rest_pointer
shoot_settled "$work/screen.png" "$work/panel.png"
registered_h=$panel_h

# --- a pairing link, opened by a second start, goes to the running instance.
token="e2e-token-$RANDOM$RANDOM"
device="device-e2e-7"
txn="txn-e2e-42"
digest=$(printf '%s' "$token" | sha256sum | cut -d' ' -f1)
mark=$(run_count)
timeout 30 "$bin" "vyre://activate?token=$token&device=$device&txn=$txn" >"$work/forward.log" 2>&1 ||
    fail "the second start did not hand over the link and exit 0 (status $?)"
alive "$app_pid" || fail "the running instance is gone"

# The pairing job: activate with the token's digest only and the two ids in the
# environment, then register the selection, then the status, in this order.
wait_for 30 logged_after "$mark" '{"args":["status"]}' || fail "the pairing job did not finish"
expected_runs=$(printf '%s\n' \
    "{\"MOKU_DEVICE_ID\":\"$device\",\"MOKU_TRANSACTION_ID\":\"$txn\",\"args\":[\"activate\",\"sha256:$digest\"]}" \
    '{"args":["register","claude-desktop"]}' \
    '{"args":["status"]}')
[ "$(runs | tail -n +$((mark + 1)))" = "$expected_runs" ] ||
    fail "pairing runs were: $(runs | tail -n +$((mark + 1)))"

# The panel grows to show the several lines of the new pairing status.
grown() { find_panel && [ "$panel_h" -gt "$registered_h" ]; }
wait_for 20 grown || fail "the panel did not take the pairing status (height $panel_h)"
rest_pointer
shoot_settled "$artifacts/after-pairing.png" "$artifacts/panel-after-pairing.png"
[ "$panel_h" -gt "$open_h" ] || fail "panel not taller after pairing"
# Every line of the new status is readable as text, and the tree still passes.
check_tree "Paired ✓ — registered: claude-desktop" "Paired with device $device" \
    "MCP server registered with: claude-desktop"
note "panel after pairing: ${panel_w}x$panel_h (was ${panel_w}x$open_h when opened)"

# --- the headless report runs its own launch sequence against the same state.
timeout 60 "$bin" --status >"$work/status.log" 2>&1 || fail "--status exited with $?"
grep -qxF "VYRE Desktop Runner" "$work/status.log" || fail "--status shows no title"
grep -qxF "Paired with device $device" "$work/status.log" || fail "--status shows no pairing"
grep -qxF "MCP server registered with: claude-desktop" "$work/status.log" ||
    fail "--status shows no registration"
note "--status printed:"
sed 's/^/   | /' "$work/status.log"

# The token is never stored or printed in clear by the application or the tool.
if grep -rqsF -D skip -- "$token" "$work"; then
    fail "the pairing token appears in clear in: $(grep -rlsF -D skip -- "$token" "$work" | tr '\n' ' ')"
fi

# --- "Quit" ends the application at once with status 0.
check_layout
a11y press Quit || fail "Quit could not be pressed"
gone() { ! alive "$app_pid"; }
wait_for 15 gone || fail "Quit did not end the application"
set +e
wait "$app_pid"
app_status=$?
set -e
app_pid=''
[ "$app_status" -eq 0 ] || fail "the application exited with status $app_status"
note "Quit: exit status 0"
echo "PASS (${SECONDS}s); screenshots in $artifacts"
