#!/bin/bash
# The installed package on GNOME Shell (Wayland, AppIndicator extension) and
# on KDE Plasma (kwin_wayland + plasmashell), both headless, driven by real
# pointer and key events: GNOME through Clutter's virtual input devices (the
# shell's Eval), KDE through KWin's fake-input protocol (a small client built
# here). Each desktop runs once, as an unprivileged user this script creates,
# and every step runs in that one session:
#
#   1. login race: the app starts before the tray; its window shows; the tray
#      comes (GNOME: the extension enabled; KDE: plasmashell started) and the
#      icon is drawn within 90 s while the window gives way to it;
#   2. a click on the icon (a double click on GNOME) opens the panel: focused,
#      wholly on the screen, without a title bar (KDE: and in neither the task
#      manager nor the window switcher, where the window of step 1 is);
#   3. Escape closes it;
#   4. the tray menu's "Open panel" opens it (Escape closes it again);
#   5. a vyre:// link opened by `gio open` (GNOME) or `xdg-open` (KDE) reaches
#      the running app: the stand-in helper tool logs the pairing runs, and a
#      desktop notification gives the outcome (the panel is closed);
#   6. the tray restarts (GNOME: the extension disabled and enabled 20 times;
#      KDE: plasmashell killed and started again 5 times) with the machine
#      busy, as a login or a screen unlock meets them (two busy processes at
#      normal priority beside the desktop): the icon is back every time within
#      2 s of the tray's return (GNOME: the extension enabled; KDE: its new
#      tray host on the bus), so the app is never left with neither icon nor
#      window for longer than the tray's own absence and 2 s. On GNOME each
#      item the extension itself fails to set up (on a busy machine its
#      check of the item's bus name can give up before its own set-up is
#      done: "While initalizing proxy for …" in the shell's log) adds 2 s: the
#      app registers again under a new name at once, and the extension takes
#      its time again;
#   7. the tray menu's "Quit" ends the app with status 0.
#
# Printed: the time from the tray's (re)appearance to the icon, per desktop
# and per restart, with the least, the median and the most of the restarts. Screenshots: gnome-*.png and kde-*.png in the artifacts
# folder (default: test-artifacts beside the package).
#
# The same steps on Debian 12 (GNOME Shell 43, Plasma 5.27) and Debian 13
# (GNOME Shell 48, Plasma 6); what differs follows the installed shell's and
# Plasma's major versions: GNOME 45 and later load extensions as ES modules
# only, and Plasma 6's KWin, which has no screenshot service without a GPU,
# draws into an X server of the test's own (Xvfb), whose screen is captured.
#
#   desktops.sh PACKAGE.deb MOKU_MCP [gnome] [kde]
#
# Needs root: the package is installed with apt-get and purged at the end, and
# the stand-in helper tool MOKU_MCP is put at /usr/local/bin/moku-mcp for the
# run and removed after (both must be absent at the start). The desktops'
# packages: see DESKTOP_PACKAGES in the Makefile. The desktops run as the
# user vyre-desk, made with the user id VYRE_DESK_UID (default 4710) when it
# does not exist yet; every process of that user is ended with each desktop,
# so it must be this test's alone: one that already runs stops the test. In a
# chroot, whose /proc shows the host's processes too, give it an id no user
# of the host has.
# shellcheck disable=SC2015 # "A && B || fail": fail runs when A or B fails, as meant
set -eEuo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
# shellcheck source=../lib.sh
source "$here/../lib.sh"

deb=${1:?usage: desktops.sh PACKAGE.deb MOKU_MCP [gnome] [kde]}
moku=${2:?usage: desktops.sh PACKAGE.deb MOKU_MCP [gnome] [kde]}
shift 2
desktops=("$@")
[ ${#desktops[@]} -gt 0 ] || desktops=(gnome kde)
[ -f "$deb" ] || fail "no package at $deb"
[ -x "$moku" ] || fail "no stand-in tool at $moku"
deb=$(realpath "$deb")
moku=$(realpath "$moku")
artifacts=${VYRE_ARTIFACTS:-$(dirname "$deb")/test-artifacts}
[ "$(id -u)" -eq 0 ] || fail "run as root: the package is installed and purged"
start=$SECONDS

# The pairing line a link answered by the stand-in tool ends with.
paired="Paired ✓ — registered: claude-desktop"
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# How long the icon may take to come back after the tray's return.
back_within_ms=${VYRE_E2E_BACK_WITHIN_MS:-2000}
# Two busy processes at normal priority: the tray comes back on a busy
# machine, as at a login or an unlock.
load_pids=()
start_load() {
    local i
    for i in 1 2; do
        nice -n 0 bash -c 'while :; do :; done' &
        load_pids+=($!)
    done
}
stop_load() {
    local pid
    for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${load_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    load_pids=()
}
at_exit stop_load
# "least/median/most ms" of the numbers given.
spread() {
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "%d/%d/%d ms", v[1], v[int((NR + 1) / 2)], v[NR] }'
}
require_tools "make desktop-e2e installs it" busctl dbus-daemon dbus-monitor setpriv unshare convert jq gio xdg-open

# --- the user the desktops run as.
user_name=vyre-desk
if ! id "$user_name" >/dev/null 2>&1; then
    useradd --uid "${VYRE_DESK_UID:-4710}" --user-group --no-create-home --home-dir /nonexistent \
        --shell /usr/sbin/nologin "$user_name" ||
        fail "could not create the user $user_name with the user id ${VYRE_DESK_UID:-4710} (VYRE_DESK_UID sets another)"
fi
uid=$(id -u "$user_name")
gid=$(id -g "$user_name")
[ -z "${VYRE_DESK_UID-}" ] || [ "$uid" = "$VYRE_DESK_UID" ] ||
    fail "the user $user_name has the user id $uid, not VYRE_DESK_UID=$VYRE_DESK_UID"
# Every process of the user: the session's own and whatever its buses
# activated (dconf, AT-SPI, kded5, ...). The user is this test's alone.
user_processes() {
    local stat pid
    for stat in /proc/[0-9]*/status; do
        pid=${stat#/proc/}
        pid=${pid%/status}
        awk -v u="$uid" '/^Uid:/ { exit !($2 == u) }' "$stat" 2>/dev/null && echo "$pid"
    done
    return 0
}
no_user_processes() { [ -z "$(user_processes)" ]; }
# Each desktop ends with all the user's processes: the user must have none
# now (another run of this test, here or in another chroot with the same
# user id, say).
wait_for 5 no_user_processes ||
    fail "the user $user_name (uid $uid) has processes running already:$(for pid in $(user_processes); do
        printf ' %s (%s)' "$pid" "$(cat "/proc/$pid/comm" 2>/dev/null)"; done)"

# --- the package, and the stand-in tool where the installed app looks for it.
pkg=vyre-runner
is_installed() {
    local status
    status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null) || return 1
    [ -n "$status" ] && [ "$status" != not-installed ]
}
is_installed && fail "$pkg is installed already: this test installs the package it is given"
[ ! -e /usr/local/bin/moku-mcp ] || fail "/usr/local/bin/moku-mcp exists: the test puts its own there"
installed_here=0
stand_in_here=0
teardown() {
    if [ "$stand_in_here" = 1 ]; then rm -f /usr/local/bin/moku-mcp; fi
    if [ "$installed_here" = 1 ] && is_installed; then
        bash "$here/../../scripts/apt.sh" apt-get purge -y -qq "$pkg" \
            >/dev/null 2>&1 || echo "WARNING: could not purge $pkg" >&2
    fi
    echo "-- desktops: ${SECONDS}s in all"
}
at_exit teardown
installed_here=1
bash "$here/../../scripts/apt.sh" apt-get install -y -qq \
    --no-install-recommends "$deb" >/tmp/vyre-desk-apt.log 2>&1 ||
    fail "apt-get install $deb: $(tail -n 20 /tmp/vyre-desk-apt.log)"
rm -f /tmp/vyre-desk-apt.log
is_installed || fail "$pkg is not installed after apt-get install"
stand_in_here=1
install -m 0755 "$moku" /usr/local/bin/moku-mcp
note "installed $(basename "$deb") and the stand-in tool at /usr/local/bin/moku-mcp"
mkdir -p "$artifacts"
for desktop in "${desktops[@]}"; do rm -f "$artifacts/$desktop"-*.png; done

# --- one desktop session: its folders, its processes, its environment.
R=''
session_env=()
session_pids=()
# U: the prefix that runs a command as the user with the session's
# environment only. Started as "${U[@]}" CMD & its pid ($!) is the command's
# own (setpriv and env exec); a shell function started with & would not be.
U=()
as_user() { "${U[@]}" "$@"; }
bus() { as_user busctl --user "$@"; }
spawn() { # LOG CMD...: a background process of the session, stopped with it
    local log=$1
    shift
    "${U[@]}" "$@" >>"$R/$log" 2>&1 &
    session_pids+=($!)
}
end_session() {
    local pid i
    for ((i = ${#session_pids[@]} - 1; i >= 0; i--)); do stop_process "${session_pids[i]}" 5; done
    for pid in $(user_processes); do kill -TERM "$pid" 2>/dev/null || true; done
    for _ in $(seq 30); do
        [ -z "$(user_processes)" ] && break
        sleep 0.1
    done
    for pid in $(user_processes); do kill -KILL "$pid" 2>/dev/null || true; done
    session_pids=()
    app_pid=''
    kde_x11=''
    [ -n "$R" ] && rm -rf "$R"
    R=''
}
dump_logs() {
    local log
    for log in "$R"/*.log; do
        [ -s "$log" ] || continue
        echo "--- $(basename "$log"):"
        grep -v 'sweeping phase of GC\|^$' "$log" | tail -n 40
    done
    [ -s "$R/state/runs.jsonl" ] && { echo "--- runs.jsonl:"; cat "$R/state/runs.jsonl"; }
    return 0
}
on_failure() {
    if [ "${exit_status:-0}" -ne 0 ] && [ -n "$R" ]; then
        failure_shot "$artifacts/${desktop:-desktop}-failure.png" 2>/dev/null || true
        dump_logs
    fi
    end_session
}
at_exit on_failure
failure_shot() { :; }

new_session() { # $1: the desktop; sets R and session_env, starts both buses
    R=$(mktemp -d /tmp/vyre-desk.XXXXXX)
    chmod 0755 "$R"
    mkdir -p "$R/rt" "$R/home/shots" "$R/state" "$R/bin"
    no_update_checks "$R/home/.config"
    chmod 0700 "$R/rt"
    chown -R "$uid:$gid" "$R/rt" "$R/home" "$R/state"
    session_env=(
        PATH=/usr/local/bin:/usr/bin:/bin "HOME=$R/home" "XDG_RUNTIME_DIR=$R/rt"
        "USER=$user_name" "LOGNAME=$user_name" LANG=C.UTF-8
        "DBUS_SESSION_BUS_ADDRESS=unix:path=$R/rt/bus" "DBUS_SYSTEM_BUS_ADDRESS=unix:path=$R/rt/system_bus"
        XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=wayland-0 "MOKU_STATE_DIR=$R/state"
    )
    case $1 in
    gnome) session_env+=(XDG_CURRENT_DESKTOP=GNOME) ;;
    kde)
        session_env+=(XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true "KDE_SESSION_VERSION=$plasma"
            QT_QPA_PLATFORM=wayland KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 KWIN_WAYLAND_NO_PERMISSION_CHECKS=1)
        # As Plasma 6's startplasma sets it: its menu (plasma-applications.menu)
        # is where KService finds the x-scheme-handler/vyre handler.
        [ "$plasma" -lt 6 ] || session_env+=(XDG_MENU_PREFIX=plasma-)
        ;;
    esac
    # A system bus of the session's own, without services: nothing waits on
    # logind, accounts, UPower or polkit.
    cat >"$R/system.conf" <<CONF
<busconfig><type>system</type><listen>unix:path=$R/rt/system_bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow send_destination="*" eavesdrop="true"/>
<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
CONF
    chmod a+r "$R/system.conf"
    U=(setpriv --reuid="$uid" --regid="$gid" --clear-groups env -i "${session_env[@]}")
    spawn session-bus.log dbus-daemon --session --nofork --nopidfile --address="unix:path=$R/rt/bus"
    spawn system-bus.log dbus-daemon --config-file="$R/system.conf" --nofork --nopidfile
    wait_for 20 test -S "$R/rt/bus" || fail "the session bus did not start"
    wait_for 20 test -S "$R/rt/system_bus" || fail "the private system bus did not start"
    # The tray host's calls to the app's item and menu: a failure can tell
    # whether a click reached the app at all.
    spawn monitor.log dbus-monitor "type='method_call',interface='org.kde.StatusNotifierItem'" \
        "type='method_call',interface='com.canonical.dbusmenu',member='Event'" \
        "type='method_call',interface='org.freedesktop.DBus.Properties',path='/StatusNotifierItem'"
}

watcher_owner() {
    bus call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus NameHasOwner s \
        org.kde.StatusNotifierWatcher 2>/dev/null | grep -qx 'b true'
}
registered_items() {
    bus get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>/dev/null || true
}
# Whether a tray host is on the bus (the name it takes before it registers
# with the watcher).
tray_host_present() { bus list --no-pager 2>/dev/null | grep -q '^org\.kde\.StatusNotifierHost-'; }
no_tray_host() { ! tray_host_present; }
item_read_after() { [ -n "$(item_read_since "$1")" ]; }
# When (ms, the monitor's clock: now_ms's) a host first read the item's
# properties at or after the time $1; nothing before.
item_read_since() {
    awk -v after="$1" '/path=\/StatusNotifierItem; interface=org\.freedesktop\.DBus\.Properties; member=Get/ {
        if (match($0, /time=[0-9]+\.[0-9]+/)) {
            ms = substr($0, RSTART + 5, RLENGTH - 5) * 1000
            if (ms >= after) { printf "%.0f\n", ms; exit }
        }
    }' "$R/monitor.log" 2>/dev/null
}
# How often the tray host has called the item's Activate so far.
activations() { grep -c '; member=Activate$' "$R/monitor.log" 2>/dev/null || true; }
# The bus names the app owns (its unique name, and a name of its own after
# its item was lost), as a pattern of names: the watcher lists the item by
# one of them, alone or followed by "/PATH" (KDE) or "@PATH" (GNOME).
app_bus_names() {
    bus list --no-pager 2>/dev/null | awk -v pid="$app_pid" '$2 == pid { gsub(/\./, "\\.", $1); printf "%s%s", sep, $1; sep = "|" }'
}
item_registered() {
    local names
    names=$(app_bus_names)
    [ -n "$names" ] && registered_items | grep -qE "\"($names)([/@][^\"]*)?\""
}
app_alive() { alive "$app_pid"; }

runs() { cat "$R/state/runs.jsonl" 2>/dev/null || true; }
logged_after() { runs | tail -n +$(($1 + 1)) | grep -qxF -- "$2"; }
# Opens a pairing link with the desktop's opener ($1...) and checks that the
# running app (and no other) carried out the pairing.
check_link() {
    local token device txn digest mark expected
    token="e2e-$desktop-$RANDOM$RANDOM"
    device="device-$desktop"
    txn="txn-$desktop-$RANDOM"
    digest=$(printf '%s' "$token" | sha256sum | cut -d' ' -f1)
    mark=$(runs | wc -l)
    as_user timeout 60 "$@" "vyre://activate?token=$token&device=$device&txn=$txn" >>"$R/opener.log" 2>&1 ||
        fail "$* exited with status $?: $(tail -n 5 "$R/opener.log")"
    wait_for 60 logged_after "$mark" '{"args":["status"]}' || fail "the pairing job did not finish: $(runs | tail -n +$((mark + 1)))"
    expected=$(printf '%s\n' \
        "{\"MOKU_DEVICE_ID\":\"$device\",\"MOKU_TRANSACTION_ID\":\"$txn\",\"args\":[\"activate\",\"sha256:$digest\"]}" \
        '{"args":["register","claude-desktop"]}' \
        '{"args":["status"]}')
    [ "$(runs | tail -n +$((mark + 1)))" = "$expected" ] ||
        fail "pairing runs after $1 were: $(runs | tail -n +$((mark + 1)))"
    app_alive || fail "the running app is gone after $1"
    note "$1 of a vyre:// link: the running app paired (activate, register, status)"
}

# Checks the panel's window state (set by the desktop's panel_state): one
# window, focused, wholly on the monitor, fixed size, title bar as expected.
# $1: how it was opened.
check_panel() {
    local how=$1
    note "panel after $how: ${p_w}x$p_h at $p_x,$p_y on ${m_w}x$m_h, focused=$p_focus, title bar ${p_bar}px, maximizable=$p_max"
    [ "$p_focus" = true ] || fail "the panel opened by $how has no focus"
    [ "$p_x" -ge "$m_x" ] && [ "$p_y" -ge "$m_y" ] && [ $((p_x + p_w)) -le $((m_x + m_w)) ] &&
        [ $((p_y + p_h)) -le $((m_y + m_h)) ] || fail "the panel opened by $how is not wholly on the screen"
    [ "$p_w" -ge 300 ] && [ "$p_w" -le 360 ] || fail "panel width $p_w, expected about 320"
    [ "$p_max" = false ] || fail "the fixed-size panel can be maximised"
    [ "$p_bar" -eq 0 ] || fail "the panel opened by $how has a ${p_bar}px title bar"
}

# ---------------------------------------------------------------- GNOME Shell
gnome_eval() { # JS → the value's JSON on stdout; status 1 when the shell refuses
    local out
    out=$(bus --json=short call org.gnome.Shell /org/gnome/Shell org.gnome.Shell Eval s "$1" 2>&1) ||
        { echo "$out" >&2; return 1; }
    [ "$(jq -r '.data[0]' <<<"$out")" = true ] || { jq -r '.data[1]' <<<"$out" >&2; return 1; }
    jq -r '.data[1]' <<<"$out"
}
gnome_ready() { [ "$(gnome_eval '1' 2>/dev/null)" = 1 ]; }
gnome_shot() { # $1: the artifact's path
    local name
    name=$(basename "$1")
    bus call org.gnome.Shell.Screenshot /org/gnome/Shell/Screenshot org.gnome.Shell.Screenshot \
        Screenshot bbs false false "$R/home/shots/$name" >/dev/null &&
        cp "$R/home/shots/$name" "$1"
}
# Helpers kept in the shell: the item's icon and menu, the app's windows, and
# virtual pointer and keyboard devices. Eval runs the code in the scope of
# the shell's D-Bus module, where Main is imported (GNOME 45 and later have no
# imports.ui); imports.gi is there on every version.
gnome_helpers='(() => {
  const { Clutter, GLib } = imports.gi;
  const seat = Clutter.get_default_backend().get_default_seat();
  const now = () => GLib.get_monotonic_time();
  const later = (ms, f) => GLib.timeout_add(GLib.PRIORITY_DEFAULT, ms, () => { f(); return GLib.SOURCE_REMOVE; });
  globalThis.vyreTest = {
    ptr: seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE),
    kbd: null,
    button(id) {
      for (const [key, b] of Object.entries(Main.panel.statusArea)) {
        if (key.startsWith("appindicator-") && b && b._indicator && b._indicator.id === id) return b;
      }
      return null;
    },
    icon(id) {
      const b = this.button(id);
      if (!b) return { present: false, shown: false };
      const [x, y] = b.get_transformed_position();
      const [w, h] = b.get_transformed_size();
      return { present: true, shown: b.visible && b.mapped && w > 0, x, y, w, h, menu: !!(b.menu && b.menu.isOpen) };
    },
    menu(id) {
      const b = this.button(id);
      if (!b || !b.menu || !b.menu.isOpen) return [];
      return b.menu._getMenuItems().filter(i => i.mapped && i.label).map(i => {
        const [x, y] = i.get_transformed_position();
        const [w, h] = i.get_transformed_size();
        return { label: i.label.text, x, y, w, h };
      });
    },
    launch(id) { // as the app grid does it, with a startup notification
      const { Shell } = imports.gi;
      return Shell.AppSystem.get_default().lookup_app(id).launch(0, -1, Shell.AppLaunchGpu.APP_PREF);
    },
    startups() {
      return imports.gi.Shell.WindowTracker.get_default().get_startup_sequences()
        .filter(s => !s.get_completed()).map(s => s.get_id());
    },
    notifications() {
      return Main.messageTray.getSources().flatMap(s => s.notifications.map(n =>
        ({ source: s.title, title: n.title, body: n.body ?? n.bannerBodyText ?? "" })));
    },
    windows(cls) {
      return global.get_window_actors().map(a => a.meta_window)
        .filter(w => w.get_wm_class() === cls && !w.minimized).map(w => {
          const r = w.get_frame_rect();
          const m = global.display.get_monitor_geometry(w.get_monitor());
          return { title: w.get_title(), x: r.x, y: r.y, w: r.width, h: r.height,
                   mx: m.x, my: m.y, mw: m.width, mh: m.height,
                   focus: global.display.focus_window === w,
                   max: w.can_maximize(), min: w.can_minimize() };
        });
    },
    click(x, y, count) {
      const d = this.ptr;
      d.notify_absolute_motion(now(), x, y);
      for (let i = 0; i < count; i++) {
        later(80 + 160 * i, () => d.notify_button(now(), Clutter.BUTTON_PRIMARY, Clutter.ButtonState.PRESSED));
        later(140 + 160 * i, () => d.notify_button(now(), Clutter.BUTTON_PRIMARY, Clutter.ButtonState.RELEASED));
      }
      return true;
    },
    key(name) {
      const d = this.kbd;
      const sym = Clutter["KEY_" + name];
      d.notify_keyval(now(), sym, Clutter.KeyState.PRESSED);
      later(50, () => d.notify_keyval(now(), sym, Clutter.KeyState.RELEASED));
      return true;
    },
  };
  const k = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
  // A new virtual keyboard loses its first event.
  k.notify_keyval(now(), Clutter.KEY_Shift_L, Clutter.KeyState.PRESSED);
  later(50, () => { k.notify_keyval(now(), Clutter.KEY_Shift_L, Clutter.KeyState.RELEASED); globalThis.vyreTest.kbd = k; });
  return true;
})()'
gnome_icon() { gnome_eval "vyreTest.icon('vyre-runner')"; }
gnome_notifications() { gnome_eval "vyreTest.notifications()"; }
gnome_notified() { gnome_notifications 2>/dev/null | jq -e --arg t "$1" 'any(.[]; .title == $t)' >/dev/null; }
gnome_icon_shown() { [ "$(gnome_icon 2>/dev/null | jq -r .shown)" = true ]; }
gnome_icon_gone() { [ "$(gnome_icon 2>/dev/null | jq -r .present)" = false ]; }
gnome_windows() { gnome_eval "vyreTest.windows('vyre-runner')"; }
gnome_window_count() { gnome_windows | jq length; }
gnome_has_window() { [ "$(gnome_window_count 2>/dev/null)" = 1 ]; }
gnome_no_window() { [ "$(gnome_window_count 2>/dev/null)" = 0 ]; }
gnome_click_icon() { # $1: clicks
    local x y
    read -r x y < <(gnome_icon | jq -r '"\(.x + .w / 2 | floor) \(.y + .h / 2 | floor)"')
    gnome_eval "vyreTest.click($x, $y, $1)" >/dev/null
}
gnome_key() { gnome_eval "vyreTest.key('$1')" >/dev/null; }
gnome_menu_open() { [ "$(gnome_icon 2>/dev/null | jq -r .menu)" = true ]; }
gnome_menu_entry() { # $1: label → clicks the entry of the open tray menu
    local x y
    read -r x y < <(gnome_eval "vyreTest.menu('vyre-runner')" |
        jq -r --arg l "$1" '.[] | select(.label == $l) | "\(.x + .w / 2 | floor) \(.y + .h / 2 | floor)"' | head -n1)
    [ -n "$x" ] || fail "no entry '$1' in the tray menu: $(gnome_eval "vyreTest.menu('vyre-runner')")"
    gnome_eval "vyreTest.click($x, $y, 1)" >/dev/null
}
gnome_panel_state() { # sets p_*, m_* from the one window and AT-SPI's view of it
    local json wh
    json=$(gnome_windows | jq -c '.[0]')
    read -r p_title p_x p_y p_w p_h m_x m_y m_w m_h p_focus p_max < <(jq -r \
        '"\(.title | gsub(" "; "_")) \(.x) \(.y) \(.w) \(.h) \(.mx) \(.my) \(.mw) \(.mh) \(.focus) \(.max)"' <<<"$json")
    # Qt draws its own title bar on GNOME, inside the frame the shell knows;
    # AT-SPI gives the window's own size without it.
    read -r _ wh < <(as_user /usr/bin/python3 "$R/bin/a11y.py" "$app_pid" window "${p_title//_/ }") ||
        fail "AT-SPI does not show the panel"
    p_bar=$((p_h - wh))
}
gnome_panel_focused() { [ "$(gnome_windows 2>/dev/null | jq -r '.[0].focus')" = true ]; }
# The shell's launches and activations still pending (each shows a busy
# cursor until it ends or times out, after 15 s).
gnome_startups() { gnome_eval 'vyreTest.startups()'; }
startups_before='[]'
gnome_note_startups() { startups_before=$(gnome_startups); }
gnome_no_new_startup() {
    gnome_startups 2>/dev/null | jq -e --argjson before "$startups_before" '(. - $before) | length == 0' >/dev/null
}
gnome_startup_ended() { # $1: the action, since which gnome_note_startups ran
    wait_for 10 gnome_no_new_startup ||
        fail "the startup notification of $1 did not end: $(gnome_startups) (before it: $startups_before)"
}

run_gnome() {
    desktop=gnome
    new_session gnome
    failure_shot() { gnome_shot "$1"; }
    cp "$here/../gui/a11y.py" "$R/bin/a11y.py"
    chmod a+rx "$R/bin" "$R/bin/a11y.py"
    # An extension of the test's own opens Eval and Screenshot to it. GNOME 45
    # and later load extensions as ES modules only, earlier ones as scripts.
    local ext=$R/home/.local/share/gnome-shell/extensions/unsafe-mode@local
    mkdir -p "$ext"
    echo '{"uuid":"unsafe-mode@local","name":"Unsafe mode","description":"tests","shell-version":["'"$gnome"'"]}' \
        >"$ext/metadata.json"
    if [ "$gnome" -ge 45 ]; then
        cat >"$ext/extension.js" <<'JS'
import {Extension} from "resource:///org/gnome/shell/extensions/extension.js";
export default class UnsafeMode extends Extension {
    enable() { global.context.unsafe_mode = true; }
    disable() { global.context.unsafe_mode = false; }
}
JS
    else
        echo 'function init() { return { enable() { global.context.unsafe_mode = true; }, disable() { global.context.unsafe_mode = false; } }; }' \
            >"$ext/extension.js"
    fi
    chown -R "$uid:$gid" "$R/home"
    # The tray (the AppIndicator extension) is off at the start: the login race.
    as_user gsettings set org.gnome.shell enabled-extensions "['unsafe-mode@local']"
    as_user gsettings set org.gnome.shell disable-extension-version-validation true
    local t0=$SECONDS
    # In a mount namespace with an empty /run/systemd (the shell must not take
    # this for a session systemd runs) and an X11 socket folder of its own
    # (Xwayland's, which the shell sets up as the user).
    unshare -m sh -c '{ [ ! -d /run/systemd ] || mount -t tmpfs tmpfs /run/systemd; } &&
        mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix && exec "$@"' sh \
        "${U[@]}" gnome-shell --wayland --headless --virtual-monitor 1280x800 --wayland-display=wayland-0 \
        >"$R/shell.log" 2>&1 &
    session_pids+=($!)
    wait_for 120 gnome_ready || fail "GNOME Shell did not answer Eval within 120 s"
    gnome_eval "$gnome_helpers" >/dev/null || fail "the test helpers did not load in the shell"
    # It starts in the overview, and (GNOME 48) shows it again when its
    # start-up completes, seconds after Eval first answers: hidden once that
    # is over, or the test's Escape would go to the overview.
    overview_hidden() {
        [ "$(gnome_eval 'Main.layoutManager._startingUp ? "starting" : (Main.overview.hide(), Main.overview.visible)')" = false ]
    }
    wait_for 60 overview_hidden || fail "the overview stays shown (or the shell's start-up never ends)"
    note "GNOME Shell up in $((SECONDS - t0)) s"

    # --- 1. login race: the app before the tray; its debug lines on, as a user
    # who reports a problem runs it.
    "${U[@]}" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_LOGGING_RULES='vyre.*.debug=true' vyre-runner \
        >>"$R/app.log" 2>&1 &
    app_pid=$!
    session_pids+=("$app_pid")
    wait_for 60 gnome_has_window || fail "no window of the app without a tray: $(gnome_windows)"
    gnome_shot "$artifacts/gnome-no-tray.png"
    note "without a tray: the app shows its window"
    local host_ms icon_ms
    bus call org.gnome.Shell /org/gnome/Shell org.gnome.Shell.Extensions \
        EnableExtension s ubuntu-appindicators@ubuntu.com >/dev/null
    wait_for 30 watcher_owner || fail "the extension offered no StatusNotifierWatcher"
    host_ms=$(now_ms)
    wait_for 90 gnome_icon_shown || fail "no icon within 90 s of the tray's arrival: $(gnome_icon)"
    icon_ms=$(now_ms)
    note "login race: icon shown $((icon_ms - host_ms)) ms after the watcher appeared"
    wait_for 15 gnome_no_window || fail "the window did not give way to the icon: $(gnome_windows)"
    sleep 0.5
    gnome_shot "$artifacts/gnome-tray.png"

    # What a user sends with a report: --diagnose beside the running app sees
    # the extension's watcher, a host registered with it (the shell itself,
    # which takes no host name of its own) and the item.
    as_user timeout 30 vyre-runner --diagnose >"$artifacts/diagnose-gnome.txt" 2>&1 ||
        fail "--diagnose ended with $?: $(cat "$artifacts/diagnose-gnome.txt")"
    grep -q '^  watcher owner: :' "$artifacts/diagnose-gnome.txt" &&
        grep -qx '  host registered: yes' "$artifacts/diagnose-gnome.txt" &&
        grep -qx '  items: [1-9][0-9]*' "$artifacts/diagnose-gnome.txt" ||
        fail "--diagnose did not see the extension's tray: $(cat "$artifacts/diagnose-gnome.txt")"
    note "--diagnose: $(grep -c '' "$artifacts/diagnose-gnome.txt") lines; $(grep -E '^  (watcher owner|host registered|items|server information):' "$artifacts/diagnose-gnome.txt" | tr -s ' ' | paste -sd';')"

    # --- 2. a double click on the icon opens the panel.
    gnome_note_startups
    gnome_click_icon 2
    if ! wait_for 10 gnome_has_window; then
        # The issue saw one double click in eight open nothing; say so, and
        # require the second to work.
        note "the first double click opened no panel; clicking again"
        gnome_key Escape
        sleep 0.5
        gnome_click_icon 2
        wait_for 10 gnome_has_window || fail "a double click on the icon opened no panel"
    fi
    wait_for 10 gnome_panel_focused || fail "the panel has no focus: $(gnome_windows)"
    sleep 1 # its first drawing
    gnome_panel_state
    check_panel "a double click"
    gnome_startup_ended "a double click"
    gnome_shot "$artifacts/gnome-panel.png"

    # Another double click closes it (its first click opens the menu, which
    # takes the focus), and the next opens it again. The shell made a startup
    # notification for the closing one too, which no window can end on
    # Wayland: the shell's timeout does.
    gnome_click_icon 2
    wait_for 10 gnome_no_window || fail "a second double click did not close the panel: $(gnome_windows)"
    sleep 0.5
    gnome_click_icon 2
    wait_for 10 gnome_has_window || fail "a double click opened no panel after one closed it"
    wait_for 10 gnome_panel_focused || fail "the panel opened again has no focus: $(gnome_windows)"

    # --- 3. Escape closes it.
    gnome_key Escape
    wait_for 10 gnome_no_window || fail "Escape did not close the panel: $(gnome_windows)"
    note "Escape: panel closed"

    # --- 4. the menu's "Open panel" (a single click opens the menu).
    sleep 0.5
    gnome_click_icon 1
    wait_for 10 gnome_menu_open || fail "a click on the icon opened no menu"
    sleep 0.3
    gnome_shot "$artifacts/gnome-menu.png"
    gnome_note_startups
    gnome_menu_entry "Open panel"
    wait_for 10 gnome_has_window || fail "\"Open panel\" opened no panel"
    wait_for 10 gnome_panel_focused || fail "the panel opened from the menu has no focus: $(gnome_windows)"
    gnome_panel_state
    check_panel '"Open panel"'
    gnome_startup_ended '"Open panel"'
    gnome_key Escape
    wait_for 10 gnome_no_window || fail "Escape did not close the panel opened from the menu"

    # --- 5. a link through gio; with the panel closed, a notification answers.
    check_link gio open
    wait_for 15 gnome_notified "$paired" || fail "no notification \"$paired\": $(gnome_notifications)"
    gnome_shot "$artifacts/gnome-notification.png"
    note "notification: $(gnome_notifications | jq -c '[.[] | select(.title == "'"$paired"'")][0]')"

    # --- a start from the app grid: the running app opens its panel, focused,
    # and the launch's busy cursor ends.
    gnome_note_startups
    gnome_eval "vyreTest.launch('vyre-runner.desktop')" >/dev/null || fail "the shell could not launch vyre-runner.desktop"
    note "startup sequences right after the launch: $(gnome_eval 'vyreTest.startups()')"
    wait_for 10 gnome_has_window || fail "a start from the app grid opened no panel"
    wait_for 10 gnome_panel_focused || fail "the panel opened by a start from the app grid has no focus: $(gnome_windows)"
    gnome_panel_state
    check_panel "a start from the app grid"
    gnome_startup_ended "a start from the app grid"
    gnome_key Escape
    wait_for 10 gnome_no_window || fail "Escape did not close the panel opened by a start from the app grid"

    # --- 6. the extension disabled and enabled 20 times, the machine busy.
    local i times=() took failed failures=() shell_lines app_lines losses registrations
    app_lines=$(wc -l <"$R/app.log")
    start_load
    note "two busy processes beside the desktop: load $(cut -d' ' -f1 /proc/loadavg)"
    for i in $(seq 20); do
        bus call org.gnome.Shell /org/gnome/Shell org.gnome.Shell.Extensions \
            DisableExtension s ubuntu-appindicators@ubuntu.com >/dev/null
        wait_for 15 gnome_icon_gone || fail "cycle $i: the icon stayed after the extension was disabled"
        shell_lines=$(wc -l <"$R/shell.log")
        bus call org.gnome.Shell /org/gnome/Shell org.gnome.Shell.Extensions \
            EnableExtension s ubuntu-appindicators@ubuntu.com >/dev/null
        host_ms=$(now_ms)
        if ! wait_for 30 gnome_icon_shown; then
            gnome_shot "$artifacts/gnome-cycle-$i-no-icon.png"
            fail "cycle $i: no icon 30 s after the extension came back, and $(gnome_window_count) windows; registered: $(registered_items)"
        fi
        took=$(($(now_ms) - host_ms))
        times+=("$took")
        failed=$(tail -n +$((shell_lines + 1)) "$R/shell.log" |
            grep -cE "While initalizing proxy for ($(app_bus_names))[@:]" || true)
        failures+=("$failed")
        if [ "$took" -gt $((back_within_ms * (1 + failed))) ]; then
            fail "cycle $i: the icon came back $took ms after the extension, which failed to set up $failed items (over $((back_within_ms * (1 + failed))) ms); registered: $(registered_items)"
        fi
        gnome_no_window || fail "cycle $i: a window opened unasked: $(gnome_windows)"
        app_alive || fail "cycle $i: the app is gone"
    done
    note "20 extension cycles, load $(cut -d' ' -f1 /proc/loadavg): icon back 20 times, ${times[*]} ms after EnableExtension (least/median/most $(spread "${times[@]}")); items the extension failed to set up, per cycle: ${failures[*]}"
    stop_load
    # The app's debug lines tell each loss and the registration after it.
    tail -n +$((app_lines + 1)) "$R/app.log" | grep '^vyre\.tray: ' >"$artifacts/gnome-cycles-tray.log" || true
    losses=$(grep -c -e 'watcher gone' -e 'watcher announced the item unregistered' "$artifacts/gnome-cycles-tray.log" || true)
    registrations=$(grep -c 'registering (' "$artifacts/gnome-cycles-tray.log" || true)
    [ "$losses" -ge 20 ] && [ "$registrations" -ge 20 ] ||
        fail "the debug lines of 20 cycles tell $losses losses and $registrations registrations (gnome-cycles-tray.log)"
    note "debug lines of the cycles: $losses losses, $registrations registrations; the first cycle's: $(grep -m4 -e 'watcher gone' -e 'appeared' -e 'registering (' -e 'list check' "$artifacts/gnome-cycles-tray.log" | paste -sd'|')"

    # The panel still behaves after the cycles.
    gnome_click_icon 2
    wait_for 10 gnome_has_window || { gnome_key Escape; sleep 0.5; gnome_click_icon 2; wait_for 10 gnome_has_window; } ||
        fail "no panel after the extension cycles"
    wait_for 10 gnome_panel_focused || fail "the panel after the cycles has no focus"
    gnome_key Escape
    wait_for 10 gnome_no_window || fail "Escape did not close the panel after the cycles"

    # --- 7. the menu's Quit.
    sleep 0.5
    gnome_click_icon 1
    wait_for 10 gnome_menu_open || fail "a click on the icon opened no menu"
    gnome_menu_entry Quit
    wait_for 15 gone || fail "Quit did not end the app"
    check_exit
    wait_for 10 gnome_icon_gone || fail "the icon stayed after Quit"
    gnome_shot "$artifacts/gnome-after-quit.png"
    note "GNOME: all steps passed"
    failure_shot() { :; }
    end_session
}

gone() { ! alive "$app_pid"; }
check_exit() {
    local status=0
    wait "$app_pid" || status=$?
    [ "$status" -eq 0 ] || fail "the app exited with status $status: $(tail -n 20 "$R/app.log")"
    app_pid=''
    note "Quit from the tray menu: exit status 0"
}

# ------------------------------------------------------------------ KDE Plasma
kde_input() { as_user "$R/bin/fake_input" "$@"; }
kde_shot() { # $1: the artifact's path; its extension gives the format
    local name
    name=$(basename "$1")
    rm -f "$R/home/shots/$name"
    if [ -n "$kde_x11" ]; then
        as_user env DISPLAY=":$kde_x11" timeout 60 import -window root "$R/home/shots/$name" >>"$R/import.log" 2>&1
    else
        as_user timeout 60 spectacle -b -n -f -o "$R/home/shots/$name" >>"$R/spectacle.log" 2>&1
    fi && [ -s "$R/home/shots/$name" ] && cp "$R/home/shots/$name" "$1"
}
# Plasma 6's KWin draws with QPainter where there is no GPU, and then offers
# no screenshot service: it draws into a window on an X server of the
# test's own (its X11 back end, the same size as the virtual screen), whose
# screen is captured. Display numbers from 80 up that nothing uses: neither
# here nor in another root sharing this machine's abstract socket names (a
# chroot's X servers, or the host's).
kde_x11=''
display_in_use() {
    [ -e "/tmp/.X$1-lock" ] || [ -e "/tmp/.X11-unix/X$1" ] || grep -q "@/tmp/.X11-unix/X$1\$" /proc/net/unix
}
x11_settled() { [ -S "/tmp/.X11-unix/X$1" ] || ! alive "$2"; }
start_kde_x11() {
    local n tries=0 xvfb
    for ((n = 80; n < 200 && tries < 5; n++)); do
        display_in_use "$n" && continue
        tries=$((tries + 1))
        spawn xvfb.log Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset
        xvfb=${session_pids[-1]}
        # Up once its socket is there; another server that took the number
        # meanwhile makes it exit.
        wait_for 20 x11_settled "$n" "$xvfb"
        if alive "$xvfb" && [ -S "/tmp/.X11-unix/X$n" ]; then
            kde_x11=$n
            return 0
        fi
        stop_process "$xvfb"
        unset 'session_pids[-1]'
    done
    fail "no X server for KWin to draw into: $(tail -n 5 "$R/xvfb.log")"
}
# Runs a KWin script that returns JSON; prints what it returned. Often run in
# a command substitution, so the script's name comes from the clock. The
# script sees KWin 6's windowList() and activeWindow on KWin 5 too (there:
# clientList() and activeClient).
kwin_script() {
    local name mark file
    name="vyretest$(date +%s%N)"
    file="$R/home/$name.js"
    mark="@@$name@@"
    printf '%s\nprint("%s" + JSON.stringify((() => { %s })()));\n' \
        'const windowList = () => workspace.windowList ? workspace.windowList() : workspace.clientList();
         const activeWindow = () => workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;' \
        "$mark" "$1" >"$file"
    chmod a+r "$file"
    bus call org.kde.KWin /Scripting org.kde.kwin.Scripting loadScript ss "$file" "$name" >/dev/null
    bus call org.kde.KWin /Scripting org.kde.kwin.Scripting start >/dev/null
    wait_for 10 grep -qF "$mark" "$R/kwin.log" || { echo "no output of the KWin script" >&2; return 1; }
    bus call org.kde.KWin /Scripting org.kde.kwin.Scripting unloadScript s "$name" >/dev/null || true
    rm -f "$file"
    grep -F "$mark" "$R/kwin.log" | tail -n1 | sed "s/.*$mark//"
}
kde_windows() {
    kwin_script 'const s = workspace.virtualScreenSize;
      return windowList().filter(c => c.resourceClass == "vyre-runner" && !c.minimized).map(c => ({
        title: c.caption, x: c.frameGeometry.x, y: c.frameGeometry.y, w: c.frameGeometry.width, h: c.frameGeometry.height,
        bar: c.frameGeometry.height - c.bufferGeometry.height, mw: s.width, mh: s.height,
        focus: activeWindow() === c, max: c.maximizable,
        unlisted: c.skipTaskbar && c.skipSwitcher, listed: !c.skipTaskbar && !c.skipSwitcher }));'
}
kde_window_count() { kde_windows | jq length; }
kde_popups() { # plasmashell's notification popups
    kwin_script 'return windowList().filter(c => c.notification).map(c => ({
        class: c.resourceClass, x: c.frameGeometry.x, y: c.frameGeometry.y, w: c.frameGeometry.width, h: c.frameGeometry.height }));'
}
kde_notification_shown() { [ "$(kde_popups 2>/dev/null | jq length)" -gt 0 ]; }
kde_has_window() { [ "$(kde_window_count 2>/dev/null)" = 1 ]; }
kde_no_window() { [ "$(kde_window_count 2>/dev/null)" = 0 ]; }
kde_panel_focused() { [ "$(kde_windows 2>/dev/null | jq -r '.[0].focus')" = true ]; }
kde_panel_state() {
    read -r p_x p_y p_w p_h p_bar m_w m_h p_focus p_max p_unlisted < <(kde_windows | jq -r \
        '.[0] | "\(.x) \(.y) \(.w) \(.h) \(.bar) \(.mw) \(.mh) \(.focus) \(.max) \(.unlisted)"')
    m_x=0 m_y=0
}
# The panel belongs to the icon: KWin keeps it out of the task manager and
# the window switcher. $1: how it was opened.
kde_check_unlisted() {
    [ "$p_unlisted" = true ] || fail "the panel opened by $1 is in the task manager or the window switcher: $(kde_windows)"
}
# Labels lie on the panel's own background: no band behind them. A label
# spans the content's width, so in a label's rows the content's last two
# columns (x+w-15, x+w-14) show its background; compared with the panel's
# margin beside them (x+w-5), a band is a light colour a little off the
# panel's (Breeze 6 once painted #EFF0F1 bands on a #FFFFFF panel: 160 such
# rows), where buttons' edges and text differ more and the panel not at all.
# Prints the number of such rows in the screenshot $1 of the panel at
# $p_x,$p_y ($p_w x $p_h).
kde_band_rows() {
    local rows=$((p_h - 8))
    convert "$1" -crop "15x$rows+$((p_x + p_w - 15))+$((p_y + 4))" +repage -depth 8 txt:- |
        awk -F'[(),: ]+' -v rows="$rows" '
            NR > 1 { c[$2, $1] = $3 " " $4 " " $5 }
            END {
                n = 0
                for (r = 0; r < rows; r++) {
                    split(c[r, 10], m, " ")
                    band = 1
                    for (col = 0; col <= 1; col++) {
                        split(c[r, col], q, " ")
                        d = 0
                        for (i = 1; i <= 3; i++) { e = q[i] - m[i]; if (e < 0) e = -e; if (e > d) d = e }
                        if (d < 4 || d > 40) band = 0
                    }
                    n += band
                }
                print n
            }'
}
# The icon in the tray: KWin cannot see inside plasmashell, so a screenshot of
# the panel's tray (the panel's rows; the 260 columns left of the clock,
# whose subpixel-rendered digits have coloured fringes) is searched for the
# biggest cluster of full-colour pixels on the grey Breeze panel. Sets icon_x
# icon_y (screen) and icon_px (its size in pixels). The default panel on
# 1280x800: Plasma 5's spans the bottom 44 rows; Plasma 6's floats above the
# screen's edge (rows 752-791), and its clock, with the date, is wider.
tray_x=870 tray_w=260 tray_y=756 tray_h=44
# The search's screenshot: spectacle's PNG, or from Plasma 6's X server an
# uncompressed one (a PNG of the wallpaper takes over a second to write,
# which would count as the icon's delay).
tray_shot=tray.png
kde_find_icon() {
    icon_x='' icon_y='' icon_px=0
    kde_shot "$R/$tray_shot" || return 1
    local found
    found=$(convert "$R/$tray_shot" -crop "${tray_w}x$tray_h+$tray_x+$tray_y" +repage -depth 8 txt:- |
        awk -F'[(),: ]+' -v x0="$tray_x" -v y0="$tray_y" -v w="$tray_w" '
        NR > 1 { x = $1; y = $2; r = $3; g = $4; b = $5
            mx = r; if (g > mx) mx = g; if (b > mx) mx = b
            mn = r; if (g < mn) mn = g; if (b < mn) mn = b
            if (mx - mn > 70) { n[x]++; sy[x] += y } }
        END { # runs of columns with colour, gaps of up to 3 columns allowed
            best = 0; cur = 0; last = -10
            for (x = 0; x < w; x++) {
                if (!(x in n)) continue
                if (x - last > 3) { cur = 0; cx = 0; cy = 0 }
                cur += n[x]; cx += x * n[x]; cy += sy[x]; last = x
                if (cur > best) { best = cur; bx = cx / cur; by = cy / cur }
            }
            if (best > 0) printf "%d %d %d\n", bx + x0, by + y0, best }')
    [ -n "$found" ] || return 1
    read -r icon_x icon_y icon_px <<<"$found"
    [ "$icon_px" -ge 40 ]
}
keep_tray_shot() { # $1: the artifact's path (PNG) for the search's last screenshot
    if [ "$tray_shot" = tray.png ]; then cp "$R/tray.png" "$1"; else convert "$R/$tray_shot" "$1"; fi
}
# Escape on the open panel ($1: which) closes it.
kde_escape_closes() {
    kde_input key 1
    wait_for 10 kde_no_window || fail "Escape did not close $1: $(kde_windows)"
}
kde_click() { kde_input move "$1" "$2" sleep 100 press 272 sleep 60 release 272; }
kde_click_icon() { kde_find_icon || fail "no icon in the tray to click"; kde_click "$icon_x" "$icon_y"; }
kde_right_click_icon() {
    kde_find_icon || fail "no icon in the tray to click"
    kde_input move "$icon_x" "$icon_y" sleep 100 press 273 sleep 60 release 273
}
plasma_ready() { # the tray's watcher, and plasmashell's own item
    watcher_owner && bus status org.kde.plasmashell >/dev/null 2>&1
}
start_plasmashell() {
    spawn plasmashell.log plasmashell --no-respawn
    plasma_pid=${session_pids[-1]}
}

run_kde() {
    desktop=kde
    new_session kde
    failure_shot() { kde_shot "$1"; }
    cp "$fake_input" "$R/bin/fake_input"
    chmod a+rx "$R/bin" "$R/bin/fake_input"
    # A copy of kwin_wayland: the original's file capability puts it in secure
    # execution, where parts of the environment are ignored.
    cp /usr/bin/kwin_wayland "$R/bin/kwin_wayland"
    chmod a+rx "$R/bin/kwin_wayland"
    local t0=$SECONDS output=(--virtual)
    if [ "$plasma" -ge 6 ]; then
        start_kde_x11
        output=(--x11-display ":$kde_x11")
        tray_x=895 tray_y=752 tray_h=40 tray_shot=tray.miff
    fi
    spawn kwin.log QT_LOGGING_RULES=kwin_scripting=true "$R/bin/kwin_wayland" "${output[@]}" \
        --width 1280 --height 800 --no-lockscreen --socket wayland-0
    wait_for 60 bus call org.kde.KWin /KWin org.kde.KWin currentDesktop >/dev/null 2>&1 ||
        fail "KWin did not answer within 60 s"
    note "kwin_wayland up in $((SECONDS - t0)) s"

    # --- 1. login race: the app before plasmashell.
    "${U[@]}" vyre-runner >>"$R/app.log" 2>&1 &
    app_pid=$!
    session_pids+=("$app_pid")
    wait_for 60 kde_has_window || fail "no window of the app without a tray: $(kde_windows)"
    [ "$(kde_windows | jq -r '.[0].listed')" = true ] ||
        fail "the window without a tray is not in the task manager and the window switcher: $(kde_windows)"
    note "without a tray: the app shows its window, in the task manager and the window switcher"
    local ps_ms host_ms reg_ms icon_ms
    ps_ms=$(now_ms)
    start_plasmashell
    wait_for 120 watcher_owner || fail "no StatusNotifierWatcher 120 s after plasmashell's start"
    host_ms=$(now_ms)
    wait_for 90 item_registered || fail "the item did not register within 90 s: $(registered_items)"
    reg_ms=$(now_ms)
    wait_for 90 kde_find_icon || fail "no icon in the tray within 90 s of the watcher's arrival"
    icon_ms=$(now_ms)
    note "login race: watcher $((host_ms - ps_ms)) ms after plasmashell's start, item registered $((reg_ms - host_ms)) ms after the watcher, icon drawn $((icon_ms - host_ms)) ms after it (at $icon_x,$icon_y, $icon_px px)"
    if ! wait_for 15 kde_no_window; then
        kde_shot "$artifacts/kde-login-race-window-stays.png"
        fail "the window did not give way to the icon: $(kde_windows)"
    fi
    keep_tray_shot "$artifacts/kde-tray.png"

    # --- 2. a click on the icon opens the panel.
    kde_click_icon
    wait_for 10 kde_has_window || fail "a click on the icon opened no panel"
    wait_for 10 kde_panel_focused || fail "the panel has no focus: $(kde_windows)"
    sleep 1
    kde_panel_state
    check_panel "a click"
    kde_check_unlisted "a click"
    kde_shot "$artifacts/kde-panel.png"
    local bands
    bands=$(kde_band_rows "$artifacts/kde-panel.png")
    [ "$bands" -le 20 ] || fail "the panel's labels lie on bands of another colour ($bands rows; kde-panel.png)"
    note "panel: $bands rows where a label's background differs from the panel's"

    # --- 3. Escape closes it.
    kde_escape_closes "the panel"
    note "Escape: panel closed"

    # --- 4. the menu's "Open panel": a right click opens the menu; Down
    # selects its first entry, Enter takes it.
    sleep 0.5
    kde_right_click_icon
    sleep 1.5
    kde_shot "$artifacts/kde-menu.png" || true
    kde_input key 108 sleep 100 key 28
    wait_for 10 kde_has_window || fail "\"Open panel\" opened no panel"
    wait_for 10 kde_panel_focused || fail "the panel opened from the menu has no focus: $(kde_windows)"
    kde_panel_state
    check_panel '"Open panel"'
    kde_check_unlisted '"Open panel"'
    kde_escape_closes "the panel opened from the menu"

    # --- 5. a link through xdg-open; with the panel closed, a notification
    # answers (plasmashell's popup; its text is not visible to KWin).
    check_link xdg-open
    wait_for 15 kde_notification_shown || fail "no notification popup after the pairing: $(kde_popups)"
    kde_shot "$artifacts/kde-notification.png"
    note "notification: $(kde_popups)"

    # --- a second start (as from the launcher) opens the running app's panel,
    # focused, and ends at once.
    as_user timeout 30 vyre-runner >>"$R/second-start.log" 2>&1 || fail "the second start exited with status $?"
    wait_for 10 kde_has_window || fail "a second start opened no panel"
    wait_for 10 kde_panel_focused || fail "the panel opened by a second start has no focus: $(kde_windows)"
    kde_panel_state
    check_panel "a second start"
    kde_check_unlisted "a second start"
    kde_escape_closes "the panel opened by a second start"

    # --- 6. plasmashell killed and started again 5 times, the machine busy.
    local restart back=() read_ms
    start_load
    note "two busy processes beside the desktop: load $(cut -d' ' -f1 /proc/loadavg)"
    for restart in 1 2 3 4 5; do
        stop_process "$plasma_pid" 10
        unset 'session_pids[-1]'
        session_pids=("${session_pids[@]}")
        sleep 1
        ! kde_find_icon || fail "restart $restart: an icon is drawn with plasmashell gone"
        ! kde_has_window || fail "restart $restart: a window opened unasked while plasmashell was gone"
        wait_for 10 no_tray_host || fail "restart $restart: the tray host stayed on the bus after plasmashell ended"
        ps_ms=$(now_ms)
        start_plasmashell
        wait_for 90 tray_host_present || fail "restart $restart: no tray host 90 s after plasmashell started again"
        host_ms=$(now_ms)
        # The host has the icon once it has read the item; drawing it is
        # plasmashell's own work (and a screenshot's: seconds on a busy machine).
        wait_for 30 item_read_after "$ps_ms" ||
            fail "restart $restart: the new tray host never read the item: $(registered_items)"
        read_ms=$(item_read_since "$ps_ms")
        wait_for 90 kde_find_icon || fail "restart $restart: no icon 90 s after plasmashell started again: $(registered_items)"
        icon_ms=$(now_ms)
        back+=($((read_ms - host_ms)))
        note "plasmashell restart $restart: its tray host on the bus $((host_ms - ps_ms)) ms after its start, the item read $((read_ms - host_ms)) ms after that, the icon drawn (seen in a screenshot) $((icon_ms - host_ms)) ms after it"
        [ "$((read_ms - host_ms))" -le "$back_within_ms" ] ||
            fail "restart $restart: the tray host read the item $((read_ms - host_ms)) ms after it came (over $back_within_ms ms)"
        kde_no_window || fail "restart $restart: a window opened unasked after the restart: $(kde_windows)"
        item_registered || fail "restart $restart: the item is not registered after the restart: $(registered_items)"
    done
    note "5 plasmashell restarts, load $(cut -d' ' -f1 /proc/loadavg): the item read by the tray host ${back[*]} ms after it came (least/median/most $(spread "${back[@]}"))"
    stop_load
    local before
    before=$(activations)
    kde_click_icon
    if ! wait_for 10 kde_has_window; then
        # plasmashell, just started, can drop a click on its tray. One that
        # reached the app must have opened the panel.
        [ "$(activations)" = "$before" ] ||
            fail "no panel after plasmashell's restart, although the click reached the app (Activate)"
        note "plasmashell did not pass the first click after its restart on to the app: clicked again"
        kde_click_icon
        wait_for 10 kde_has_window || fail "no panel after plasmashell's restart"
    fi
    wait_for 10 kde_panel_focused || fail "the panel after the restart has no focus"
    kde_escape_closes "the panel after the restart"

    # --- 7. the menu's Quit: Up from the top wraps to the last entry.
    sleep 0.5
    kde_right_click_icon
    sleep 1.5
    kde_input key 103 sleep 100 key 28
    wait_for 15 gone || fail "Quit did not end the app"
    check_exit
    sleep 1
    ! kde_find_icon || fail "the icon stayed after Quit"
    keep_tray_shot "$artifacts/kde-after-quit.png"
    note "KDE: all steps passed"
    failure_shot() { :; }
    end_session
}

# The X11 sockets' folder, everyone's as systemd-tmpfiles makes it (a chroot
# has none of its own): the shells' Xwayland and Plasma 6's X server.
[ -d /tmp/.X11-unix ] || install -d -m 1777 /tmp/.X11-unix
for desktop in "${desktops[@]}"; do
    case $desktop in
    gnome)
        command -v gnome-shell >/dev/null && [ -d /usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com ] ||
            fail "GNOME Shell and its AppIndicator extension are needed (make desktop-e2e installs them)"
        gnome=$(gnome-shell --version | sed -n 's/^GNOME Shell \([0-9][0-9]*\).*/\1/p')
        [ -n "$gnome" ] || fail "no version from gnome-shell --version: $(gnome-shell --version 2>&1)"
        note "GNOME Shell $gnome"
        desktop_start=$SECONDS
        run_gnome
        note "GNOME done in $((SECONDS - desktop_start)) s"
        ;;
    kde)
        plasma=$(bash "$here/../../scripts/plasma-version.sh" installed) ||
            fail "KDE Plasma (plasma-workspace) is needed (make desktop-e2e installs it)"
        note "KDE Plasma $plasma"
        if [ "$plasma" -ge 6 ]; then
            require_tools "make desktop-e2e installs it" kwin_wayland plasmashell Xvfb import wayland-scanner gcc
            # Xvfb runs as the user.
            [ "$(stat -c %a /tmp/.X11-unix)" = 1777 ] ||
                fail "/tmp/.X11-unix has the mode $(stat -c %a /tmp/.X11-unix), not 1777: an X server of the user cannot start"
        else
            require_tools "make desktop-e2e installs it" kwin_wayland plasmashell spectacle wayland-scanner gcc
        fi
        fake_input=$(mktemp -d /tmp/vyre-fake-input.XXXXXX)
        at_exit rm -rf "$fake_input"
        proto=/usr/share/plasma-wayland-protocols/fake-input.xml
        wayland-scanner client-header "$proto" "$fake_input/fake-input-client-protocol.h"
        wayland-scanner private-code "$proto" "$fake_input/fake-input-protocol.c"
        gcc -O1 -Wall -I"$fake_input" -o "$fake_input/fake_input" "$here/fake_input.c" \
            "$fake_input/fake-input-protocol.c" -lwayland-client || fail "could not build the fake-input client"
        fake_input=$fake_input/fake_input
        desktop_start=$SECONDS
        run_kde
        note "KDE done in $((SECONDS - desktop_start)) s"
        ;;
    *) fail "unknown desktop '$desktop' (gnome or kde)" ;;
    esac
done
echo "PASS: desktops ${desktops[*]} ($((SECONDS - start))s); screenshots in $artifacts"
