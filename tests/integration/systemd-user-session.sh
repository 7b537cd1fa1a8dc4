#!/bin/bash
# A private systemd user manager for the login-items tests: its own session
# bus and its own HOME, XDG_RUNTIME_DIR and XDG_CONFIG_HOME, all inside DIR.
#
#   systemd-user-session.sh start DIR OWNER_PID   prints the bus address
#   systemd-user-session.sh stop DIR
#
# "start" also leaves a watchdog behind that runs "stop" as soon as OWNER_PID
# is gone, so nothing outlives a test that crashed or was killed.
#
# systemd --user only starts where /run/systemd/system exists. When it is
# missing it is created (this needs root) and removed again by the last stop;
# a count of the sessions using it is kept under a lock.
set -u

self=$(readlink -f "$0")
fail_prefix=systemd-user-session
# shellcheck source=../lib.sh
source "$(dirname "$self")/../lib.sh"

mode=${1-}
dir=${2-}
[ -n "$dir" ] && [ -d "$dir" ] || fail "usage: $0 start|stop DIR [OWNER_PID]"
dir=$(cd "$dir" && pwd)

users=/run/vyre-test-systemd.users
lock=/run/vyre-test-systemd.lock
created=/run/vyre-test-systemd.created

stop() {
    local sd bus children pid
    sd=$(cat "$dir/systemd.pid" 2>/dev/null)
    # The manager stops its units when it ends; what it started is ended
    # here as well in case it could not.
    children=""
    alive "$sd" && children=$(children_of "$sd")
    stop_process "$sd" 10
    for pid in $children $(cat "$dir/state/watch.pid" 2>/dev/null); do stop_process "$pid" 10; done
    rm -f "$dir/systemd.pid"
    if [ -f "$dir/uses-run-systemd" ]; then
        (
            flock 9
            grep -vxF "$dir" "$users" >"$users.new" 2>/dev/null
            mv -f "$users.new" "$users"
            if [ ! -s "$users" ] && [ -f "$created" ]; then
                rmdir /run/systemd/system 2>/dev/null
                rm -f "$created" "$users"
            fi
        ) 9>"$lock"
        rm -f "$dir/uses-run-systemd"
    fi
}

start() {
    local owner=${3-} i
    alive "$owner" || fail "owner process '$owner' is not running"
    command -v dbus-daemon >/dev/null || fail "dbus-daemon is not installed"
    # Debian 12 also puts the manager on PATH as `systemd`; Debian 13 has it
    # only where every release keeps it.
    local manager
    manager=$(command -v systemd) || manager=/usr/lib/systemd/systemd
    [ -x "$manager" ] || manager=/lib/systemd/systemd
    [ -x "$manager" ] || fail "systemd is not installed"
    if [ ! -d /run/systemd/system ] || [ -f "$created" ]; then
        (
            flock 9
            if [ ! -d /run/systemd/system ]; then
                mkdir -p /run/systemd/system || exit 1
                touch "$created"
            fi
            echo "$dir" >>"$users"
        ) 9>"$lock" 2>/dev/null ||
            fail "/run/systemd/system is missing and cannot be created (run as root)"
        touch "$dir/uses-run-systemd"
    fi

    mkdir -p "$dir/home" "$dir/run" "$dir/config" "$dir/state" "$dir/data" "$dir/cache"
    chmod 700 "$dir/run"
    export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/config" \
        XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" XDG_STATE_HOME="$dir/state" \
        MOKU_STATE_DIR="$dir/state"
    local address="unix:path=$XDG_RUNTIME_DIR/bus"
    # The user manager offers its API only on a session bus that it runs
    # itself (it connects once its dbus.socket and dbus.service are up, and
    # that socket takes over $XDG_RUNTIME_DIR/bus). So the bus is started
    # through the manager, from units of our own: the same as a desktop
    # login, without depending on the dbus-user-session package.
    local units="$XDG_CONFIG_HOME/systemd/user"
    mkdir -p "$units/sockets.target.wants"
    cat >"$units/dbus.socket" <<'UNIT'
[Unit]
Description=D-Bus session bus socket of the login-items tests

[Socket]
ListenStream=%t/bus

[Install]
WantedBy=sockets.target
UNIT
    cat >"$units/dbus.service" <<UNIT
[Unit]
Description=D-Bus session bus of the login-items tests
Requires=dbus.socket

[Service]
ExecStart=$(command -v dbus-daemon) --session --address=systemd: --nofork --nopidfile --systemd-activation --syslog-only
UNIT
    ln -sf ../dbus.socket "$units/sockets.target.wants/dbus.socket"

    DBUS_SESSION_BUS_ADDRESS="$address" setsid "$manager" --user </dev/null >"$dir/systemd.log" 2>&1 &
    echo $! >"$dir/systemd.pid"
    for i in $(seq 200); do
        DBUS_SESSION_BUS_ADDRESS="$address" dbus-send --session --print-reply \
            --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
            string:org.freedesktop.systemd1 2>/dev/null | grep -q "boolean true" && break
        alive "$(cat "$dir/systemd.pid")" || break
        sleep 0.1
    done
    if ! DBUS_SESSION_BUS_ADDRESS="$address" dbus-send --session --print-reply \
        --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.systemd1 2>/dev/null | grep -q "boolean true"; then
        stop
        fail "systemd --user did not come up on the bus: $(tail -20 "$dir/systemd.log")"
    fi

    # The watchdog: detached, with no tie to the caller's pipes.
    setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 0.5; done; exec bash "$2" stop "$3"' \
        watchdog "$owner" "$self" "$dir" </dev/null >/dev/null 2>&1 &
    echo "$address"
}

case "$mode" in
start) start "$@" ;;
stop) stop ;;
*) fail "usage: $0 start|stop DIR [OWNER_PID]" ;;
esac
