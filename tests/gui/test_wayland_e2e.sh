#!/bin/bash
# The application on a real Wayland compositor with a real StatusNotifierItem
# host: sway (headless backend, pixman renderer) with waybar's tray, on a
# private session bus, using the bundled stand-in moku-mcp.
#
# The application starts before the host, as an autostarted one may at login:
# its window opens. Then waybar comes: the icon registers with waybar's watcher
# (the time from the watcher's appearance to the registration is printed), the
# window gives way to the icon, and the icon shows in the bar. The host's click
# (Activate, as waybar sends it: the headless seat has no pointer) opens the
# panel as a floating window with the app id "vyre-runner", wholly on the
# output; Activate again closes it, and so do Escape and the focus moving to
# another workspace. waybar restarts: the icon is back. A
# pairing link opened by a second start reaches the running instance, and,
# the panel being closed, the outcome shows as a notification (mako); then
# "Quit" from the tray menu (dbusmenu) ends the application with status 0.
#
# sway refuses to run as root, so as root this script runs the compositor,
# waybar and the application as a dedicated unprivileged user (created when
# missing) with its own HOME and XDG_RUNTIME_DIR and a copy of the build.
# Screenshots land in $VYRE_BINARY_DIR/test-artifacts.
# shellcheck disable=SC2015 # "A && B || fail": fail runs when A or B fails, as meant
set -eEuo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR
# shellcheck source=../lib.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../lib.sh"

bin=${VYRE_RUNNER_BIN:?}
build=${VYRE_BINARY_DIR:?}
artifacts=$build/test-artifacts

now_ms() { echo $(($(date +%s%N) / 1000000)); }

require_tools "packages sway, waybar, grim, wtype, systemd, dbus-daemon, jq, imagemagick, util-linux" \
    sway waybar grim swaymsg wtype mako makoctl busctl dbus-daemon jq convert python3 setpriv
[ -x "$bin" ] || fail "no application at $bin"
[ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so ] ||
    ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so >/dev/null 2>&1 ||
    fail "Qt's Wayland platform is needed (package qt6-wayland)"

# --- who runs the session.
user_name=vyre-e2e
if [ "$(id -u)" -eq 0 ]; then
    if ! id "$user_name" >/dev/null 2>&1; then
        useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
            "$user_name" || fail "could not create the user $user_name"
    fi
    uid=$(id -u "$user_name")
    gid=$(id -g "$user_name")
else
    uid=$(id -u)
    gid=$(id -g)
fi

work=$(mktemp -d /tmp/vyre-wayland-e2e.XXXXXX)
chmod 0755 "$work"
sway_pid='' waybar_pid='' mako_pid='' app_pid='' bus_pid=''

on_failure() {
    [ "$exit_status" -ne 0 ] || return 0
    [ -n "${WAYLAND_DISPLAY:-}" ] && [ -n "$sway_pid" ] && alive "$sway_pid" &&
        as_user grim "$work/runtime/failure.png" 2>/dev/null &&
        cp "$work/runtime/failure.png" "$artifacts/wayland-failure.png"
    for log in app forward sway waybar mako runtime/dbus; do
        [ -s "$work/$log.log" ] && { echo "--- $log output:"; tail -n 40 "$work/$log.log"; }
    done
    [ -s "$work/state/runs.jsonl" ] && { echo "--- runs.jsonl:"; cat "$work/state/runs.jsonl"; }
    [ -s "$work/tree.json" ] && { echo "--- last tree:"; jq -c '.. | objects | select(.app_id? != null) | {app_id, name, type, rect, visible}' "$work/tree.json" || true; }
    return 0
}
# Run last to first: the failure report, the processes, the files.
at_exit rm -rf "$work"
at_exit stop_named bus_pid
at_exit stop_named monitor_pid
at_exit stop_named sway_pid
at_exit stop_named waybar_pid
at_exit stop_named mako_pid
at_exit stop_named app_pid
at_exit on_failure

# --- the user's own places and a copy of the build that the user can read.
mkdir -p "$work/app/bin" "$work/home" "$work/config/waybar" "$work/state" "$work/runtime" "$artifacts"
cp "$bin" "$work/app/bin/vyre-runner"
cp -r "$build/share" "$work/app/share"
cp -r "$build/libexec" "$work/app/libexec"
chmod 0700 "$work/runtime"
no_update_checks "$work/config"
chown -R "$uid:$gid" "$work/app" "$work/home" "$work/config" "$work/state" "$work/runtime"
chmod -R a+rX "$work/app"
rm -f "$artifacts"/wayland-*.png "$artifacts"/diagnose-sway.txt

# Sanitizer settings of the caller, with files the user can read.
san_env=()
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    value=${!v:-}
    [ -n "$value" ] || continue
    if [[ $value =~ suppressions=([^:]+) ]] && [ -f "${BASH_REMATCH[1]}" ]; then
        cp "${BASH_REMATCH[1]}" "$work/$v.supp"
        chmod a+r "$work/$v.supp"
        value=${value/${BASH_REMATCH[1]}/$work/$v.supp}
    fi
    san_env+=("$v=$value")
done

user_env=(
    "HOME=$work/home" "XDG_CONFIG_HOME=$work/config" "XDG_RUNTIME_DIR=$work/runtime"
    "XDG_STATE_HOME=$work/home/state" "XDG_CACHE_HOME=$work/home/cache"
    "MOKU_STATE_DIR=$work/state" "PATH=/usr/local/bin:/usr/bin:/bin"
    "DBUS_SESSION_BUS_ADDRESS=unix:path=$work/runtime/bus" "LANG=C.UTF-8"
    "NO_AT_BRIDGE=1" "GTK_A11Y=none"
    "${san_env[@]}"
)
# Sets U to the command prefix that runs a command as the session's user, with
# the session's environment only. A process started as "${U[@]}" cmd & has the
# pid $! itself (setpriv and env exec), so it can be stopped and waited for.
U=()
user_prefix() {
    U=()
    [ "$(id -u)" -eq 0 ] && U=(setpriv --reuid="$uid" --regid="$gid" --clear-groups)
    U+=(env -i "${user_env[@]}")
    [ -n "${WAYLAND_DISPLAY:-}" ] && U+=("WAYLAND_DISPLAY=$WAYLAND_DISPLAY")
    [ -n "${SWAYSOCK:-}" ] && U+=("SWAYSOCK=$SWAYSOCK")
    return 0
}
as_user() {
    user_prefix
    "${U[@]}" "$@"
}

# --- the session bus.
user_prefix
start_session_bus "$work/runtime" "${U[@]}" # its address is in user_env
bus() { as_user busctl --user "$@"; }

# The bus's own clock for the host's arrival and the item's registration: the
# watcher's name changing owner, and the item's call to register.
monitor_pid=''
if command -v dbus-monitor >/dev/null; then
    user_prefix
    "${U[@]}" dbus-monitor --session \
        "type='signal',member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'" \
        "type='method_call',member='RegisterStatusNotifierItem'" >"$work/runtime/monitor.log" 2>&1 &
    monitor_pid=$!
fi
# Milliseconds from each appearance of the watcher to the item's next
# registration, one line each, from the monitor's time stamps.
bus_timings() {
    awk '/^signal time=/ { t = substr($2, 6); sig = ($0 ~ /member=NameOwnerChanged/); n = 0; next }
         /^method call time=/ { t = substr($3, 6)
             if ($0 ~ /member=RegisterStatusNotifierItem/ && host != "") {
                 printf "%.1f\n", (t - host) * 1000; host = "" }
             sig = 0; next }
         sig && /^ *string / { n++; v = $0; sub(/^ *string "/, "", v); sub(/"$/, "", v)
             if (n == 1) name = v
             if (n == 3 && name == "org.kde.StatusNotifierWatcher" && v != "") host = t }' \
        "$work/runtime/monitor.log" 2>/dev/null || true
}

# --- sway, headless.
cat >"$work/config/sway.conf" <<'CONF'
xwayland disable
output HEADLESS-1 resolution 1280x800 position 0 0
default_border pixel 2
seat * hide_cursor 1000
CONF
chown "$uid:$gid" "$work/config/sway.conf"
"${U[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    sway --config "$work/config/sway.conf" >"$work/sway.log" 2>&1 &
sway_pid=$!
wayland_socket() {
    local s
    for s in "$work"/runtime/wayland-[0-9]; do
        [ -S "$s" ] && { WAYLAND_DISPLAY=${s##*/}; return 0; }
    done
    return 1
}
sway_socket() {
    local s
    for s in "$work"/runtime/sway-ipc.*.sock; do
        [ -S "$s" ] && { SWAYSOCK=$s; return 0; }
    done
    return 1
}
wait_for 20 wayland_socket || fail "sway did not start"
wait_for 20 sway_socket || fail "sway opened no IPC socket"
export WAYLAND_DISPLAY SWAYSOCK
wait_for 10 as_user swaymsg -t get_outputs -r >/dev/null || fail "sway does not answer"
read -r out_x out_y out_w out_h < <(as_user swaymsg -t get_outputs -r |
    jq -r '.[0].rect | "\(.x) \(.y) \(.width) \(.height)"')
note "sway on $WAYLAND_DISPLAY, output ${out_w}x$out_h"

tree() { as_user swaymsg -t get_tree -r >"$work/tree.json" && cat "$work/tree.json"; }
# The application's views: "x y w h type visible" per line.
app_views() {
    tree | jq -r '.. | objects | select(.app_id? == "vyre-runner") |
        "\(.rect.x) \(.rect.y) \(.rect.width) \(.rect.height) \(.type) \(.visible) \(.name)"'
}
has_view() { [ -n "$(app_views)" ]; }
no_view() { [ -z "$(app_views)" ]; }

# --- the application, before any tray host.
user_prefix
"${U[@]}" QT_QPA_PLATFORM=wayland "$work/app/bin/vyre-runner" >"$work/app.log" 2>&1 &
app_pid=$!
wait_for 30 has_view || fail "no window of the application without a tray host"
read -r _ _ win_w _ win_type _ win_name < <(app_views | head -n1)
note "without a host: window '$win_name' ($win_type, ${win_w} wide)"
[ "$win_type" = floating_con ] || fail "the window is not floating: $win_type"

# --- waybar, the tray host, comes after the application.
cat >"$work/config/waybar/config" <<'CONF'
{
    "layer": "top",
    "position": "top",
    "height": 30,
    "modules-left": [],
    "modules-center": [],
    "modules-right": ["tray"],
    "tray": { "icon-size": 22, "spacing": 8 }
}
CONF
cat >"$work/config/waybar/style.css" <<'CONF'
* { font-family: "DejaVu Sans"; font-size: 13px; }
window#waybar { background-color: #e8e8e8; }
CONF
chown -R "$uid:$gid" "$work/config/waybar"

watcher_owner() {
    bus call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus NameHasOwner s \
        org.kde.StatusNotifierWatcher 2>/dev/null | grep -qx 'b true'
}
registered_items() {
    bus get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>/dev/null || true
}
# The item's bus name in the watcher's list: the app registers by its
# object path under its unique name (":1.N/StatusNotifierItem"), or after a
# loss by a name of its own.
item_name() { registered_items | grep -oE '"(:[0-9]+\.[0-9]+|org\.kde\.StatusNotifierItem-[0-9]+-[0-9]+)(/StatusNotifierItem)?"' | head -n1 | tr -d '"' | sed 's#/StatusNotifierItem$##'; }
item_registered() { [ -n "$(item_name)" ]; }

# Starts waybar; sets took to the milliseconds from its watcher's appearance
# to the item's registration.
took=''
start_waybar() {
    user_prefix
    "${U[@]}" waybar --config "$work/config/waybar/config" --style "$work/config/waybar/style.css" \
        >>"$work/waybar.log" 2>&1 &
    waybar_pid=$!
    local deadline=$((SECONDS + 30)) host_ms='' reg_ms=''
    while [ "$SECONDS" -lt "$deadline" ]; do
        if [ -z "$host_ms" ] && watcher_owner; then host_ms=$(now_ms); fi
        if [ -n "$host_ms" ] && item_registered; then
            reg_ms=$(now_ms)
            break
        fi
        sleep 0.02
    done
    [ -n "$host_ms" ] || fail "waybar offered no StatusNotifierWatcher: $(tail -5 "$work/waybar.log")"
    [ -n "$reg_ms" ] || fail "the icon did not register with waybar's watcher: $(registered_items)"
    took=$((reg_ms - host_ms))
}
start_waybar
note "watcher appeared -> icon registered: ${took} ms as polled with busctl; on the bus's clock: $(bus_timings | tail -n1) ms"
item=$(item_name)
[ -n "$item" ] || fail "no item name in $(registered_items)"
note "item $item"
wait_for 10 no_view || fail "the window did not give way to the tray icon"

# The icon in the bar: the brand image's blues in the bar's strip.
# Counted from the raw RGB bytes, which ImageMagick 6 and 7 write alike (their
# `info:` and `-fx` outputs differ).
bar_blue() { # $1: screenshot -> count of blue pixels in the top 30 rows
    convert "$1" -crop "${out_w}x30+0+0" +repage -depth 8 rgb:- | python3 -c '
import sys
d = sys.stdin.buffer.read()
print(sum(1 for i in range(0, len(d) - 2, 3) if d[i + 2] - d[i] > 0.15 * 255 and d[i + 2] > 0.3 * 255))'
}
shoot() { as_user grim "$work/runtime/shot.png" && cp "$work/runtime/shot.png" "$1"; }
icon_shown() { shoot "$artifacts/wayland-tray.png" && [ "$(bar_blue "$artifacts/wayland-tray.png")" -ge 40 ]; }
wait_for 15 icon_shown || fail "no icon in waybar's tray (blue pixels: $(bar_blue "$artifacts/wayland-tray.png"))"
note "icon in the bar: $(bar_blue "$artifacts/wayland-tray.png") brand-blue pixels"

# --- what a user sends with a report: --diagnose, beside the running app,
# sees waybar's watcher with its host and the one item, and ends with 0.
as_user QT_QPA_PLATFORM=wayland timeout 30 "$work/app/bin/vyre-runner" --diagnose \
    >"$artifacts/diagnose-sway.txt" 2>&1 || fail "--diagnose ended with $?: $(cat "$artifacts/diagnose-sway.txt")"
grep -q '^  watcher owner: :' "$artifacts/diagnose-sway.txt" &&
    grep -q '^  hosts: org\.kde\.StatusNotifierHost-' "$artifacts/diagnose-sway.txt" &&
    grep -qx '  items: 1' "$artifacts/diagnose-sway.txt" ||
    fail "--diagnose did not see waybar's tray: $(cat "$artifacts/diagnose-sway.txt")"
note "--diagnose: $(grep -c '' "$artifacts/diagnose-sway.txt") lines, $(grep '^  hosts: ' "$artifacts/diagnose-sway.txt")"

activate() {
    bus call "$item" /StatusNotifierItem org.kde.StatusNotifierItem Activate ii 0 0
}

# --- the host's click opens the panel as a floating window on the output.
activate
wait_for 15 has_view || fail "Activate opened no window"
view_ok() {
    read -r vx vy vw vh vtype vvisible vname < <(app_views | head -n1) || return 1
    [ "$vvisible" = true ]
}
wait_for 10 view_ok || fail "the panel is not visible: $(app_views)"
note "panel: '$vname' $vtype at $vx,$vy ${vw}x$vh"
[ "$vname" = "VYRE Desktop Runner" ] || fail "title '$vname'"
[ "$vtype" = floating_con ] || fail "the panel is not floating: $vtype"
[ "$vw" -ge 316 ] && [ "$vw" -le 330 ] || fail "panel width $vw, expected about 320"
[ "$vx" -ge "$out_x" ] && [ "$vy" -ge "$out_y" ] && [ $((vx + vw)) -le $((out_x + out_w)) ] &&
    [ $((vy + vh)) -le $((out_y + out_h)) ] || fail "the panel is not wholly on the output"
sleep 1 # let the panel finish its first drawing
shoot "$artifacts/wayland-panel.png"

# --- Activate again closes it.
activate
wait_for 10 no_view || fail "a second Activate did not close the panel"
note "second Activate: panel closed"

# --- Escape closes it (typed through the compositor's virtual keyboard).
focused_panel() { tree | jq -e '.. | objects | select(.app_id? == "vyre-runner" and .focused == true)' >/dev/null; }
sleep 0.5 # past the guard against the click that closed it
activate
wait_for 15 focused_panel || fail "the panel opened without focus: $(app_views)"
as_user wtype -k Escape
# Seen twice in CI with a slow (sanitizer) build: the panel had the focus in
# sway's tree and the key never reached it; cause not found. A second press
# is allowed and said; Escape must still close the panel.
if ! wait_for 5 no_view; then
    note "the first Escape did not close the panel; pressing it again"
    as_user wtype -k Escape
    wait_for 10 no_view || fail "Escape did not close the panel"
fi
note "Escape: panel closed"

# --- focus moving elsewhere (another workspace) closes it, as a popup closes.
sleep 0.5 # past the guard against the click that closed it
activate
wait_for 15 focused_panel || fail "the panel opened without focus: $(app_views)"
as_user swaymsg -q workspace 2
wait_for 10 no_view || fail "the panel stayed open after losing focus"
as_user swaymsg -q workspace 1
note "focus on another workspace: panel closed"

# --- the host restarts: the icon comes back.
stop_process "$waybar_pid"
waybar_pid=''
watcher_gone() { ! watcher_owner; }
wait_for 10 watcher_gone || fail "waybar's watcher outlived waybar: $(bus call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus GetNameOwner s org.kde.StatusNotifierWatcher; bus list --no-pager | head -20)"
start_waybar
note "waybar restarted: icon registered ${took} ms after the watcher appeared as polled; on the bus's clock: $(bus_timings | tail -n1) ms"
no_view || fail "the restart of the host opened the window"

# --- the desktop's notification service, which answers links opened while
# the panel is closed.
user_prefix
"${U[@]}" mako >>"$work/mako.log" 2>&1 &
mako_pid=$!
notifications_served() {
    bus call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus NameHasOwner s \
        org.freedesktop.Notifications 2>/dev/null | grep -qx 'b true'
}
wait_for 10 notifications_served || fail "mako offered no notification service: $(tail -5 "$work/mako.log")"

# --- a pairing link, opened by a second start, goes to the running instance.
token="e2e-token-$RANDOM$RANDOM"
device="device-wl-7"
txn="txn-wl-42"
digest=$(printf '%s' "$token" | sha256sum | cut -d' ' -f1)
MOKU_STATE_DIR=$work/state # the user's, read here by runs (lib.sh)
mark=$(runs | wc -l)
as_user QT_QPA_PLATFORM=wayland timeout 30 "$work/app/bin/vyre-runner" \
    "vyre://activate?token=$token&device=$device&txn=$txn" >"$work/forward.log" 2>&1 ||
    fail "the second start did not hand over the link and exit 0 (status $?)"
alive "$app_pid" || fail "the running instance is gone"
wait_for 30 logged_after "$mark" '{"args":["status"]}' || fail "the pairing job did not finish"
expected_runs=$(printf '%s\n' \
    "{\"MOKU_DEVICE_ID\":\"$device\",\"MOKU_TRANSACTION_ID\":\"$txn\",\"args\":[\"activate\",\"sha256:$digest\"]}" \
    '{"args":["register","claude-desktop"]}' \
    '{"args":["status"]}')
[ "$(runs | tail -n +$((mark + 1)))" = "$expected_runs" ] ||
    fail "pairing runs were: $(runs | tail -n +$((mark + 1)))"
note "paired through the running instance"
# makoctl lists a notification's summary (JSON up to mako 1.8, text after).
notified() { as_user makoctl list 2>/dev/null | grep -qF "Paired ✓ — registered: claude-desktop"; }
wait_for 15 notified || fail "no notification of the pairing: $(as_user makoctl list 2>&1)"
shoot "$artifacts/wayland-notification.png"
note "the pairing's outcome shown as a notification"
activate
wait_for 15 view_ok || fail "Activate after pairing opened no panel"
sleep 1
shoot "$artifacts/wayland-after-pairing.png"
activate
wait_for 10 no_view || fail "the panel did not close"

# --- "Quit" from the tray menu, as the host sends it.
bus --json=short call -- "$item" /MenuBar com.canonical.dbusmenu GetLayout iias 0 -1 0 >"$work/layout.json"
labels=$(jq -r '.data[1][2][] | .data[1].label.data // empty' "$work/layout.json")
note "tray menu: $(echo "$labels" | paste -sd '|')"
[ "$(echo "$labels" | head -n1)" = "Open panel" ] && [ "$(echo "$labels" | tail -n1)" = Quit ] ||
    fail "tray menu entries: $labels"
quit_id=$(jq -r '.data[1][2][] | select(.data[1].label.data == "Quit") | .data[0]' "$work/layout.json")
bus call "$item" /MenuBar com.canonical.dbusmenu Event isvu "$quit_id" clicked i 0 0
gone() { ! alive "$app_pid"; }
wait_for 15 gone || fail "Quit did not end the application"
set +e
wait "$app_pid"
app_status=$?
set -e
app_pid=''
[ "$app_status" -eq 0 ] || fail "the application exited with status $app_status"
note "Quit from the tray menu: exit status 0"
shoot "$work/after-quit.png"
[ "$(bar_blue "$work/after-quit.png")" -lt 10 ] || fail "the icon stayed in the bar after Quit"
echo "PASS (${SECONDS}s); screenshots in $artifacts: wayland-tray.png wayland-panel.png wayland-notification.png wayland-after-pairing.png"
