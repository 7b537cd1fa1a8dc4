# Process helpers shared by the test scripts; source it with bash:
#   source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
#
#   fail MESSAGE...            print "FAIL: MESSAGE" (or "$fail_prefix: MESSAGE")
#                              on stderr and end the script with status 1
#   note MESSAGE...            print a progress line with the seconds elapsed
#   require_tools HINT TOOL... fail unless every TOOL is on PATH; HINT names
#                              the packages that provide them
#   alive PID                  whether the process runs (a zombie counts as ended)
#   wait_for SECONDS CMD...    run CMD every 0.1 s until it succeeds; status 1
#                              when SECONDS pass first (never exits the script)
#   stop_process PID [SECONDS] end a process: TERM, up to SECONDS (default 3)
#                              for it to go, then KILL; reaps it when it is a
#                              child of this shell. An empty PID does nothing
#   stop_named VAR             stop_process on the PID that variable VAR holds
#                              when this runs (`at_exit stop_named app_pid`
#                              stops the app started last); unset or empty
#                              does nothing
#   children_of PID            the direct children of PID, one per line
#   at_exit CMD...             run CMD when the script ends, however it ends;
#                              the last registered runs first, and the
#                              script's exit status is kept (and readable
#                              there as $exit_status)
#
# Session and helper-tool helpers:
#   start_session_bus DIR [PREFIX...]
#                              a private session bus (dbus-daemon) listening on
#                              DIR/bus, run through PREFIX when given (as
#                              another user, say); sets bus_pid and
#                              bus_address (not exported: the caller decides
#                              who gets it); its log is DIR/dbus.log, its
#                              address also in DIR/bus-address
#   runs                       the stand-in tool's runs so far, one JSON line
#                              each, from $MOKU_STATE_DIR/runs.jsonl
#   logged_after N LINE        whether a run line equal to LINE was logged
#                              after the first N
#
# X11 helpers (they need Xvfb, trayer, xdotool and xwininfo):
#   start_xvfb DIR             a private X server on a free display number,
#                              1280x800; sets and exports DISPLAY, sets
#                              xvfb_pid; its log is DIR/xvfb.log
#   start_trayer DIR           trayer as the tray host, a bar at the top
#                              right; sets trayer_pid and bar (the bar's
#                              window); its log is DIR/trayer.log
#   x11_geometry WINDOW        "x y width height" of a window
#   find_tray_icon PID         whether PID has a window embedded in the bar;
#                              sets icon to it
#   find_app_window PID MIN_W MIN_H
#                              whether PID shows a window other than $icon at
#                              least MIN_W x MIN_H; sets found_window and
#                              found_x, found_y, found_w, found_h
#
# Nothing here changes shell options or traps other than the EXIT trap that
# at_exit sets up.

fail_prefix=${fail_prefix:-FAIL}

fail() {
    echo "$fail_prefix: $*" >&2
    exit 1
}

note() { echo "-- [${SECONDS}s] $*"; }

# Turns the app's update check off in the settings of the user whose config
# folder is $1 (default: $XDG_CONFIG_HOME, else ~/.config): no test run asks
# the real update host. The folder is made when missing.
no_update_checks() {
    local config=${1:-${XDG_CONFIG_HOME:-$HOME/.config}}
    mkdir -p "$config/VYRERunner"
    printf '[General]\nvyre.runner.checkForUpdates=false\n' >>"$config/VYRERunner/VYRERunner.conf"
}

require_tools() {
    local hint=$1 tool
    shift
    for tool in "$@"; do
        command -v "$tool" >/dev/null || fail "$tool is needed ($hint)"
    done
}

alive() {
    local stat
    [ -n "${1-}" ] || return 1
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) } # after "PID (COMM) "; COMM may hold spaces and parentheses
    [ "${stat%% *}" != Z ]
}

wait_for() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

stop_process() {
    local pid=${1-} seconds=${2:-3} i
    [ -n "$pid" ] || return 0
    if alive "$pid"; then
        kill -TERM "$pid" 2>/dev/null || true
        for ((i = 0; i < seconds * 10; i++)); do
            alive "$pid" || break
            sleep 0.1
        done
        alive "$pid" && kill -KILL "$pid" 2>/dev/null
    fi
    wait "$pid" 2>/dev/null || true
}

stop_named() { stop_process "${!1-}"; }

children_of() {
    local parent=$1 stat line fields
    for stat in /proc/[0-9]*/stat; do
        read -r line <"$stat" 2>/dev/null || continue
        read -r -a fields <<<"${line##*) }" # STATE PPID ...
        [ "${fields[1]-}" = "$parent" ] && { stat=${stat#/proc/}; echo "${stat%/stat}"; }
    done
    return 0
}

_at_exit_commands=()
_run_at_exit() {
    local status=$? i
    exit_status=$status
    for ((i = ${#_at_exit_commands[@]} - 1; i >= 0; i--)); do
        eval "${_at_exit_commands[i]}" || true
    done
    exit "$status"
}
at_exit() {
    [ ${#_at_exit_commands[@]} -gt 0 ] || trap _run_at_exit EXIT
    _at_exit_commands+=("$(printf '%q ' "$@")")
}

start_session_bus() {
    local dir=$1
    shift
    rm -f "$dir/bus-address"
    # It prints its address once it listens.
    "$@" dbus-daemon --session --address="unix:path=$dir/bus" --nofork --nopidfile \
        --print-address=3 3>"$dir/bus-address" >"$dir/dbus.log" 2>&1 &
    bus_pid=$!
    wait_for 20 test -s "$dir/bus-address" || fail "dbus-daemon did not start: $(cat "$dir/dbus.log")"
    bus_address="unix:path=$dir/bus"
}

runs() { cat "$MOKU_STATE_DIR/runs.jsonl" 2>/dev/null || true; }

logged_after() { runs | tail -n +$(($1 + 1)) | grep -qxF -- "$2"; }

start_xvfb() {
    local dir=$1
    # -noreset: a server that resets when its last client leaves drops a
    # client that connects meanwhile (an app starting while an xdotool call
    # ends).
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset \
        3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    wait_for 20 grep -q '^[0-9]' "$dir/display" || fail "Xvfb did not start: $(cat "$dir/xvfb.log")"
    DISPLAY=":$(head -n1 "$dir/display")"
    export DISPLAY
}

_tray_ready() { # trayer's bar exists and holds the tray's selection window
    bar=$(xdotool search --name '^panel$' 2>/dev/null | sed -n 1p) || return 1
    [ -n "$bar" ] && xwininfo -children -id "$bar" | grep -qE '^ +[1-9][0-9]* child'
}
start_trayer() {
    local dir=$1
    trayer --edge top --align right --widthtype pixel --width 120 --height 24 --SetDockType true \
        >"$dir/trayer.log" 2>&1 &
    trayer_pid=$!
    bar=''
    wait_for 20 _tray_ready || fail "trayer did not start: $(cat "$dir/trayer.log")"
}

x11_geometry() {
    xdotool getwindowgeometry --shell "$1" |
        awk -F= '/^X=/ {x=$2} /^Y=/ {y=$2} /^WIDTH=/ {w=$2} /^HEIGHT=/ {h=$2} END {print x, y, w, h}'
}

find_tray_icon() {
    local pid=$1 w x y width height bx by bw bh
    read -r bx by bw bh < <(x11_geometry "$bar")
    for w in $(xdotool search --pid "$pid" 2>/dev/null || true); do
        read -r x y width height < <(x11_geometry "$w")
        if [ "$width" -gt 4 ] && [ "$height" -gt 4 ] && [ "$x" -ge "$bx" ] && [ "$y" -ge "$by" ] &&
            [ $((x + width)) -le $((bx + bw)) ] && [ $((y + height)) -le $((by + bh)) ]; then
            icon="$w"
            return 0
        fi
    done
    return 1
}

find_app_window() {
    local pid=$1 min_w=$2 min_h=$3 w
    found_window=''
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true); do
        [ "$w" = "${icon-}" ] && continue
        read -r found_x found_y found_w found_h < <(x11_geometry "$w")
        if [ "$found_w" -ge "$min_w" ] && [ "$found_h" -ge "$min_h" ]; then
            found_window="$w"
            return 0
        fi
    done
    return 1
}

# A copy of the application in DIR/app (BIN: the application's
# bin/vyre-runner) whose bundled tool never ends: it adds its command to
# DIR/started, starts DIR/linger-group in its own process group and
# DIR/linger-session in a session of its own (both `sleep 600`), and waits for
# them.
lingering_tool_app() { # DIR BIN
    local dir=$1 bin=$2
    mkdir -p "$dir/app/bin" "$dir/app/share/vyre-runner"
    cp "$bin" "$dir/app/bin/vyre-runner"
    cp -r "$(dirname "$bin")/../share/vyre-runner"/. "$dir/app/share/vyre-runner/"
    cp -r "$(dirname "$bin")/../libexec" "$dir/app/libexec"
    ln -s "$(command -v sleep)" "$dir/linger-group"
    ln -s "$(command -v sleep)" "$dir/linger-session"
    cat >"$dir/app/share/vyre-runner/moku-mcp" <<SCRIPT
#!/bin/sh
echo "\$1" >>'$dir/started'
'$dir/linger-group' 600 &
setsid '$dir/linger-session' 600 &
wait
SCRIPT
    chmod +x "$dir/app/share/vyre-runner/moku-mcp"
}
