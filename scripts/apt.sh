#!/bin/bash
# The one way this project calls the package manager: the Makefile, the CI
# scripts and the tests go through it.
#
#   apt.sh apt-get ARGS...     apt.sh dpkg ARGS...
#
# Another client (the system's daily upgrade, a second `make`, a software
# centre) may hold apt's or dpkg's locks. apt-get waits for dpkg's lock when
# asked to, but not for its lists lock (`apt-get update` fails at once), so
# this waits for all of them: lists, archives, dpkg's frontend and its
# database lock. It says once what it waits for, waits up to
# VYRE_APT_WAIT seconds (default 600) in all, and then runs the command
# anyway. A client that takes a lock between the look and the command makes
# the command fail on the lock; that is retried within the same time. Any
# other failure stops with apt's own message and the goal's name
# (VYRE_GOAL, as the Makefile exports it).
set -uo pipefail

[ $# -ge 1 ] || { echo "usage: apt.sh apt-get|dpkg ARGS..." >&2; exit 2; }
tool=$1
shift
case $tool in
apt-get | dpkg) ;;
*) echo "apt.sh: runs apt-get or dpkg, not $tool" >&2; exit 2 ;;
esac

wait_seconds=${VYRE_APT_WAIT:-600}
deadline=$((SECONDS + wait_seconds))
goal=${VYRE_GOAL:+make $VYRE_GOAL: }
locks=(/var/lib/apt/lists/lock /var/cache/apt/archives/lock
    /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock)
export DEBIAN_FRONTEND=noninteractive

# Prints "PID NAME" of a process holding a lock on FILE (apt and dpkg lock
# with fcntl, which /proc/locks lists as POSIX or OFD locks), else nothing.
holder() {
    local file=$1 dev ino major minor id pid
    [ -e "$file" ] || return 0
    read -r dev ino < <(stat -L -c '%D %i' "$file") || return 0
    dev=$((16#$dev))
    major=$(((dev >> 8) & 0xfff | ((dev >> 32) & ~0xfff)))
    minor=$(((dev & 0xff) | ((dev >> 12) & ~0xff)))
    id=$(printf '%02x:%02x:%s' "$major" "$minor" "$ino")
    # "1: POSIX  ADVISORY  WRITE 1234 fe:01:5678 0 EOF"; a line with "->"
    # after the number is a process waiting for that lock, not holding it.
    while read -r -a f; do
        [ "${f[1]:-}" = '->' ] && continue
        [ "${f[5]:-}" = "$id" ] || continue
        pid=${f[4]}
        if [ "$pid" -gt 0 ] 2>/dev/null; then
            echo "$pid $(cat "/proc/$pid/comm" 2>/dev/null || echo unknown)"
        else
            echo "? unknown" # an open file description lock names no process
        fi
        return 0
    done </proc/locks
}

announced=0
# Waits while any lock is held and time is left; says once what it waits for.
wait_for_locks() {
    local lock who
    while [ "$SECONDS" -lt "$deadline" ]; do
        who=''
        for lock in "${locks[@]}"; do
            who=$(holder "$lock")
            [ -n "$who" ] && break
        done
        [ -n "$who" ] || return 0
        if [ "$announced" = 0 ]; then
            announced=1
            echo "${goal}waiting for another package manager (${who#* }, pid ${who%% *}) to finish…" >&2
        fi
        sleep 1
    done
}

err=$(mktemp /tmp/vyre-apt.XXXXXX)
trap 'rm -f "$err"' EXIT
while :; do
    wait_for_locks
    left=$((deadline - SECONDS))
    [ "$left" -gt 0 ] || left=0
    status=0
    if [ "$tool" = apt-get ]; then
        apt-get -o DPkg::Lock::Timeout="$left" "$@" 2>"$err" || status=$?
    else
        dpkg "$@" 2>"$err" || status=$?
    fi
    if [ "$status" != 0 ] && [ "$SECONDS" -lt "$deadline" ] &&
        grep -q 'Could not get lock\|Unable to lock\|Unable to acquire the dpkg frontend lock\|dpkg frontend lock was locked\|dpkg status database is locked' "$err"; then
        # Taken between the look and the command: wait again.
        sleep 1
        continue
    fi
    cat "$err" >&2
    if [ "$status" != 0 ]; then
        echo "${goal}$tool $* failed (status $status)" >&2
    fi
    exit "$status"
done
