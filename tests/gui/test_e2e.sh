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
# Finding the buttons: the panel draws no native child windows, so X knows
# only the panel window itself. Its buttons are found in a screenshot of that
# window: every pixel that differs from the panel's background colour is
# marked, and each solid connected blob of button size is a button (a label's
# glyphs are too small and too sparse to pass). The blobs fall into rows, and
# the panel's fixed order names them from the bottom up: the footer row holds
# "Refresh" (leading) and "Quit" (trailing), the IDE row above it the menu and
# "Register" (trailing). Each identification is checked against the layout
# (two buttons per row, trailing buttons flush with the column's right edge,
# "Refresh" at its left edge) and each click against its effect in the run
# log, so a changed layout fails here instead of clicking the wrong control.
# shellcheck disable=SC2015 # "A && B || fail": fail runs when A or B fails, as meant
set -eEuo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR

bin=${VYRE_RUNNER_BIN:?}
artifacts=${VYRE_BINARY_DIR:?}/test-artifacts

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
note() { echo "-- [${SECONDS}s] $*"; }

for tool in Xvfb trayer xdotool xwininfo import convert compare sha256sum; do
    command -v "$tool" >/dev/null ||
        fail "$tool is needed (packages xvfb, trayer, xdotool, x11-utils, imagemagick)"
done
[ -x "$bin" ] || fail "no application at $bin"

work=$(mktemp -d)
xvfb_pid='' trayer_pid='' app_pid=''

# Whether the process $1 still runs (a child that ended but was not yet
# waited for is a zombie and counts as ended).
alive() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

stop_process() { # $1: pid of a process this script started
    local pid=$1
    [ -n "$pid" ] || return 0
    if alive "$pid"; then
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 30); do
            alive "$pid" || break
            sleep 0.1
        done
        alive "$pid" && kill -KILL "$pid" 2>/dev/null
    fi
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    local status=$?
    if [ "$status" -ne 0 ]; then
        [ -n "$xvfb_pid" ] && alive "$xvfb_pid" &&
            timeout 10 import -window root "$artifacts/failure.png" 2>/dev/null || true
        for f in panel.png buttons rows; do
            [ -f "$work/$f" ] && cp "$work/$f" "$artifacts/failure-$f"
        done
        for log in app forward status; do
            [ -s "$work/$log.log" ] && { echo "--- $log output:"; cat "$work/$log.log"; }
        done
        [ -s "$work/state/runs.jsonl" ] && { echo "--- runs.jsonl:"; cat "$work/state/runs.jsonl"; }
    fi
    stop_process "$app_pid"
    stop_process "$trayer_pid"
    stop_process "$xvfb_pid"
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT

# Waits up to $1 seconds for the command to succeed, polling.
wait_for() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# Nothing may touch the real user's files, settings, session bus or desktop.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
export XDG_STATE_HOME="$work/home/state" XDG_CACHE_HOME="$work/home/cache"
export MOKU_STATE_DIR="$work/state"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY XDG_CURRENT_DESKTOP DESKTOP_SESSION SESSION_MANAGER || true
# The panel as it looks without any desktop's theme, style or scaling.
unset QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS \
    QT_AUTO_SCREEN_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING QT_FONT_DPI || true
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$MOKU_STATE_DIR"
install -d -m 0700 "$XDG_RUNTIME_DIR"
mkdir -p "$artifacts"
rm -f "$artifacts"/{panel-open,after-pairing,panel-after-pairing,failure}.png "$artifacts"/failure-*

# --- X server on a display number that is free: Xvfb picks it and reports it.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for 20 grep -q '^[0-9]' "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
display=$(head -n1 "$work/display")
export DISPLAY=":$display"
read -r screen_w screen_h < <(xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
note "Xvfb on $DISPLAY, ${screen_w}x${screen_h}"

# --- trayer as the tray host, in a bar at the top right.
trayer --edge top --align right --widthtype pixel --width 120 --height 24 --SetDockType true \
    >"$work/trayer.log" 2>&1 &
trayer_pid=$!
bar=''
tray_ready() { # trayer's bar exists and holds the tray's selection window
    bar=$(xdotool search --name '^panel$' 2>/dev/null | sed -n 1p) || return 1
    [ -n "$bar" ] && xwininfo -children -id "$bar" | grep -qE '^ +[1-9][0-9]* child'
}
wait_for 20 tray_ready || fail "trayer did not start: $(cat "$work/trayer.log")"

runs() { cat "$MOKU_STATE_DIR/runs.jsonl" 2>/dev/null || true; }
run_count() { runs | wc -l; }
# Whether a run line equal to $2 was logged after the first $1 lines.
logged_after() { runs | tail -n +$(($1 + 1)) | grep -qxF -- "$2"; }

# --- the application.
"$bin" >"$work/app.log" 2>&1 &
app_pid=$!

# The launch sequence runs the tool's pairing-status probe and key-status probe.
wait_for 30 logged_after 0 '{"args":["status"]}' || fail "no pairing-status probe at launch"
wait_for 30 logged_after 0 '{"args":["runner-status"]}' || fail "no key-status probe at launch"

geometry() { # window id -> "x y w h"
    xdotool getwindowgeometry --shell "$1" |
        awk -F= '/^X=/ {x=$2} /^Y=/ {y=$2} /^WIDTH=/ {w=$2} /^HEIGHT=/ {h=$2} END {print x, y, w, h}'
}

# The tray icon: the application's small window embedded in trayer's bar.
icon=''
find_icon() {
    local w x y width height bx by bw bh
    read -r bx by bw bh < <(geometry "$bar")
    for w in $(xdotool search --pid "$app_pid" 2>/dev/null); do
        read -r x y width height < <(geometry "$w")
        if [ "$width" -gt 4 ] && [ "$height" -gt 4 ] && [ "$x" -ge "$bx" ] && [ "$y" -ge "$by" ] &&
            [ $((x + width)) -le $((bx + bw)) ] && [ $((y + height)) -le $((by + bh)) ]; then
            icon="$w"
            return 0
        fi
    done
    return 1
}
wait_for 30 find_icon || fail "no tray icon in trayer's bar"
read -r icon_x icon_y icon_w icon_h < <(geometry "$icon")
note "tray icon $icon at $icon_x,$icon_y ${icon_w}x$icon_h"

# The panel: the application's visible window that is not the icon.
panel=''
panel_x=0 panel_y=0 panel_w=0 panel_h=0
find_panel() {
    local w
    panel=''
    for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
        [ "$w" = "$icon" ] && continue
        read -r panel_x panel_y panel_w panel_h < <(geometry "$w")
        [ "$panel_w" -ge 300 ] && { panel="$w"; return 0; }
    done
    return 1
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

# Buttons in a panel image, one "x y w h" line each, relative to the image.
buttons_in() {
    local img=$1 bg
    bg=$(convert "$img" -format %c histogram:info:- | sort -rn |
        sed -n '1s/.*\(#[0-9A-Fa-f]\{6\}\).*/\1/p')
    convert "$img" -alpha off -fill white +opaque "$bg" -fill black -opaque "$bg" \
        -colorspace gray -threshold 50% \
        -define connected-components:verbose=true -connected-components 8 null: |
        awk 'NR > 1 && $NF ~ /255\)$/ {
                split($2, g, /[x+]/); w = g[1]; h = g[2]; area = $4
                if (h >= 18 && h <= 48 && w >= 30 && w <= 300 && area >= 0.7 * w * h)
                    print g[3], g[4], w, h
             }'
}

# Sets refresh_at, quit_at and register_at ("x y" on screen) from a panel image.
locate_buttons() {
    local img=$1
    buttons_in "$img" >"$work/buttons"
    # Rows, bottom row first: buttons whose vertical centres lie within 6 px
    # of each other; within a row from left to right. Each line reads
    # "count x y w h x y w h …".
    sort -n -k2 "$work/buttons" |
        awk '{ cy = $2 + $4 / 2; if (NR == 1 || cy - last > 6) n++; last = cy; print n, $0 }' |
        sort -k1,1n -k2,2n |
        awk '{ r[$1] = r[$1] " " $2 " " $3 " " $4 " " $5; c[$1]++; n = $1 }
             END { for (i = n; i >= 1; i--) print c[i] r[i] }' >"$work/rows"
    local count rx ry rw rh qx qy qw qh mx mw gx gy gw gh
    read -r count rx ry rw rh qx qy qw qh < <(sed -n 1p "$work/rows") || true
    [ "${count:-0}" = 2 ] || fail "footer row is not two buttons: $(sed -n 1p "$work/rows")"
    read -r count mx _ mw _ gx gy gw gh < <(sed -n 2p "$work/rows") || true
    [ "${count:-0}" = 2 ] || fail "IDE row is not two buttons: $(sed -n 2p "$work/rows")"
    local right=$((panel_w - 12))
    [ "$rx" -le 14 ] || fail "Refresh is not at the leading edge: x=$rx"
    [ $((qx + qw)) -ge $((right - 2)) ] && [ $((qx + qw)) -le $((right + 1)) ] ||
        fail "Quit is not at the trailing edge: $qx+$qw"
    [ $((gx + gw)) -eq $((qx + qw)) ] || fail "Register is not aligned with Quit: $gx+$gw"
    [ "$mx" -gt "$rx" ] && [ $((mx + mw)) -lt "$gx" ] || fail "IDE menu not between label and Register"
    refresh_at="$((panel_x + rx + rw / 2)) $((panel_y + ry + rh / 2))"
    quit_at="$((panel_x + qx + qw / 2)) $((panel_y + qy + qh / 2))"
    register_at="$((panel_x + gx + gw / 2)) $((panel_y + gy + gh / 2))"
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

# --- "Refresh" repeats the launch sequence: both probes run again.
locate_buttons "$work/panel.png"
mark=$(run_count)
# shellcheck disable=SC2086
click $refresh_at
wait_for 20 logged_after "$mark" '{"args":["status"]}' || fail "Refresh ran no status probe"
wait_for 20 logged_after "$mark" '{"args":["runner-status"]}' || fail "Refresh ran no key-status probe"
rest_pointer

# --- "Register" registers the default selection, Claude Desktop.
shoot_settled "$work/screen.png" "$work/panel.png"
locate_buttons "$work/panel.png"
mark=$(run_count)
# shellcheck disable=SC2086
click $register_at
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
locate_buttons "$artifacts/panel-after-pairing.png"
# shellcheck disable=SC2086
click $quit_at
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
