#!/bin/bash
# "Start at login" in the tray icon's menu, as a user meets it: vyre-runner
# on a private X server (Xvfb) with trayer as the tray host, driven with
# xdotool. A right click on the icon opens the menu "Open panel", "Start at
# login", "Quit"; choosing "Start at login" writes the autostart entry that
# starts this very executable; the check mark shows it at the next opening;
# an entry deleted by hand shows as off at the next opening; choosing it
# again removes the entry.
#
# Screenshots: $VYRE_BINARY_DIR/test-artifacts/menu-start-at-login{,-on}.png.
# shellcheck disable=SC2015 # "A && B || fail": fail runs when A or B fails, as meant
set -eEuo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR
# shellcheck source=../lib.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../lib.sh"

bin=${VYRE_RUNNER_BIN:?}
artifacts=${VYRE_BINARY_DIR:?}/test-artifacts

require_tools "packages xvfb, trayer, xdotool, x11-utils, imagemagick, desktop-file-utils" \
    Xvfb trayer xdotool xwininfo xprop import convert compare desktop-file-validate
[ -x "$bin" ] || fail "no application at $bin"
bin=$(realpath "$bin")

work=$(mktemp -d)
xvfb_pid='' trayer_pid='' app_pid=''

on_failure() {
    [ "$exit_status" -ne 0 ] || return 0
    [ -n "$xvfb_pid" ] && alive "$xvfb_pid" &&
        timeout 10 import -window root "$artifacts/failure-startatlogin.png" 2>/dev/null || true
    [ -s "$work/app.log" ] && { echo "--- app output:"; cat "$work/app.log"; }
    return 0
}
# Run last to first: the failure report, the processes, the files.
at_exit rm -rf "$work"
at_exit stop_named xvfb_pid
at_exit stop_named trayer_pid
at_exit stop_named app_pid
at_exit on_failure

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
export XDG_STATE_HOME="$work/home/state" XDG_CACHE_HOME="$work/home/cache"
export MOKU_STATE_DIR="$work/state"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY XDG_CURRENT_DESKTOP DESKTOP_SESSION SESSION_MANAGER || true
unset QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS \
    QT_AUTO_SCREEN_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING QT_FONT_DPI || true
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$MOKU_STATE_DIR" "$artifacts"
no_update_checks
install -d -m 0700 "$XDG_RUNTIME_DIR"
entry="$XDG_CONFIG_HOME/autostart/vyre-runner.desktop"
rm -f "$artifacts"/menu-start-at-login*.png "$artifacts/failure-startatlogin.png"

start_xvfb "$work"
start_trayer "$work"

"$bin" >"$work/app.log" 2>&1 &
app_pid=$!

icon=''
wait_for 30 find_tray_icon "$app_pid" || fail "no tray icon in trayer's bar"
read -r icon_x icon_y icon_w icon_h < <(x11_geometry "$icon")
note "tray icon at $icon_x,$icon_y ${icon_w}x$icon_h"

# The menu: the application's visible window other than the icon.
menu='' menu_x=0 menu_y=0 menu_w=0 menu_h=0
find_menu() {
    find_app_window "$app_pid" 21 21 || return 1
    menu=$found_window menu_x=$found_x menu_y=$found_y menu_w=$found_w menu_h=$found_h
}
menu_closed() { ! find_menu; }

# Opens the menu with a right click on the icon and shoots the screen ($1)
# and the menu alone ($2), once two shots in a row agree.
open_menu() {
    local full=$1 crop=$2 previous="$work/previous.png" deadline=$((SECONDS + 20))
    xdotool mousemove $((icon_x + icon_w / 2)) $((icon_y + icon_h / 2)) click 3
    wait_for 10 find_menu || fail "a right click on the icon opened no menu"
    rm -f "$previous"
    while :; do
        import -window root "$full"
        convert "$full" -crop "${menu_w}x${menu_h}+${menu_x}+${menu_y}" +repage "$crop"
        if [ -f "$previous" ] && [ "$(compare -metric AE "$crop" "$previous" null: 2>&1)" = 0 ]; then
            return 0
        fi
        [ "$SECONDS" -lt "$deadline" ] || fail "the menu never stopped changing"
        cp "$crop" "$previous"
        sleep 0.3
    done
}
# The three items are alike in height: "Start at login" is the middle one.
choose_start_at_login() {
    xdotool mousemove $((menu_x + menu_w / 2)) $((menu_y + menu_h / 2)) click 1
    wait_for 10 menu_closed || fail "the menu stayed open"
}
differ() { [ "$(compare -metric AE "$1" "$2" null: 2>&1)" != 0 ]; }
# The screen's top right corner with the bar and the menu, for the record.
keep() {
    local bar_x left
    read -r bar_x _ < <(x11_geometry "$bar")
    left=$((menu_x < bar_x ? menu_x : bar_x))
    left=$((left > 40 ? left - 40 : 0))
    convert "$1" -crop "$((1280 - left))x$((menu_y + menu_h + 24))+$left+0" +repage "$2"
}

# --- off at first: no entry yet.
[ ! -e "$entry" ] || fail "an autostart entry exists before any choice"
open_menu "$work/screen-off.png" "$work/menu-off.png"
note "menu at $menu_x,$menu_y ${menu_w}x$menu_h"
[ "$menu_h" -ge 60 ] || fail "menu too small for three items: ${menu_w}x$menu_h"
keep "$work/screen-off.png" "$artifacts/menu-start-at-login.png"
# The desktop entry's StartupWMClass names the windows' instance.
wm_class=$(xprop -id "$menu" WM_CLASS)
[[ "$wm_class" == *'= "vyre-runner", '* ]] || fail "windows' $wm_class, the entry says vyre-runner"

# --- on: the entry starts this executable, and the mark shows.
choose_start_at_login
wait_for 10 test -f "$entry" || fail "choosing Start at login wrote no $entry"
desktop-file-validate "$entry" || fail "the autostart entry does not validate"
exec_line=$(grep '^Exec=' "$entry")
[ "$exec_line" = "Exec=$bin" ] || fail "autostart $exec_line, expected Exec=$bin"
grep -qx "TryExec=$bin" "$entry" || fail "TryExec line: $(grep '^TryExec' "$entry" || true)"
grep -qE '^X-GNOME-Autostart-Delay=[1-9][0-9]?$' "$entry" || fail "no short start delay"
open_menu "$work/screen-on.png" "$work/menu-on.png"
keep "$work/screen-on.png" "$artifacts/menu-start-at-login-on.png"
differ "$work/menu-on.png" "$work/menu-off.png" || fail "the menu looks the same with the entry"
xdotool key Escape
wait_for 10 menu_closed || fail "Escape left the menu open"

# --- deleted by hand: off at the next opening, exactly as at first.
rm "$entry"
open_menu "$work/screen.png" "$work/menu-deleted.png"
differ "$work/menu-deleted.png" "$work/menu-off.png" &&
    fail "the mark did not follow the deleted entry"
xdotool key Escape
wait_for 10 menu_closed || fail "Escape left the menu open"

# --- on, then off again from the menu: the entry is removed.
open_menu "$work/screen.png" "$work/menu.png"
choose_start_at_login
wait_for 10 test -f "$entry" || fail "Start at login wrote no entry the second time"
open_menu "$work/screen.png" "$work/menu.png"
differ "$work/menu.png" "$work/menu-on.png" && fail "the mark is not shown after turning on again"
choose_start_at_login
wait_for 10 test ! -e "$entry" || fail "turning Start at login off left $entry"
alive "$app_pid" || fail "the application ended"
echo "PASS (${SECONDS}s); screenshots in $artifacts"
