#!/bin/bash
# The README's two commands on Debian 13 ("trixie"), as a new user meets them
# on a fresh system: a minbase trixie chroot, the source copied into it, then
# `make test` and `make package-check` inside it as root. Runs as root on a
# Debian machine with the Debian archive reachable; installs debootstrap when
# it is missing.
#
#   ci-trixie.sh [prepare|test|all]      (default: all)
#
#   prepare   makes the chroot (once: it is kept and reused by the next
#             calls), copies the source in and installs the packages the two
#             commands install (`make package-deps`): downloads and unpacking,
#             little CPU, so CI runs it while the Debian 12 suites build
#   test      runs `make test` and `make package-check` in it
#
# TRIXIE_ROOT (default /var/tmp/vyre-ci-trixie) is where the chroot lives,
# DEBIAN_MIRROR (default http://deb.debian.org/debian) where it comes from.
# Each step's time is printed as "== trixie: STEP: N s".
set -euo pipefail

root=${TRIXIE_ROOT:-/var/tmp/vyre-ci-trixie}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
src=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-all}
ready="$root/.vyre-ci-ready"

[ "$(id -u)" = 0 ] || { echo "ci-trixie.sh: needs root (debootstrap, mount, chroot)" >&2; exit 1; }

timed() { # NAME COMMAND...: runs COMMAND, prints how long it took
    local name=$1 t=$SECONDS status=0
    shift
    echo "== trixie: $name"
    "$@" || status=$?
    echo "== trixie: $name: $((SECONDS - t)) s$([ "$status" = 0 ] || echo " (FAILED, status $status)")"
    return "$status"
}

bootstrap() {
    if ! command -v debootstrap >/dev/null; then
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
            --no-install-recommends debootstrap
    fi
    # A half-made chroot from an interrupted run is made again from scratch;
    # nothing may still be mounted inside it.
    if [ -e "$root" ]; then
        unmount_all
        if findmnt -rn -o TARGET | grep -q "^$root/"; then
            echo "ci-trixie.sh: $root still has mounts, not removing it" >&2
            return 1
        fi
        rm -rf --one-file-system "$root"
    fi
    debootstrap --variant=minbase trixie "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || {
        tail -30 "$root.debootstrap.log" >&2
        return 1
    }
    # Services that packages install are not started inside the chroot.
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod 755 "$root/usr/sbin/policy-rc.d"
    # The one tool the README takes for granted.
    in_chroot apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends make
    touch "$ready"
}

mounted=()
mount_all() {
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    local what
    for what in proc sys dev; do
        mountpoint -q "$root/$what" && continue
        case $what in
        proc) mount -t proc proc "$root/proc" ;;
        *)
            # Recursive (/dev/pts, /dev/shm, /sys/fs/cgroup), and slave: an
            # unmount inside never reaches the host's own mounts.
            mount --rbind "/$what" "$root/$what"
            mount --make-rslave "$root/$what"
            ;;
        esac
        mounted+=("$root/$what")
    done
}
unmount_all() {
    local what
    for what in dev sys proc; do
        if mountpoint -q "$root/$what"; then
            umount -R "$root/$what" 2>/dev/null || umount -R -l "$root/$what"
        fi
    done
}

in_chroot() {
    mount_all
    chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        DEBIAN_FRONTEND=noninteractive "$@"
}

copy_source() {
    rm -rf "$root/root/vyre"
    mkdir -p "$root/root/vyre"
    # Everything but the host's build trees.
    # The suites may be creating build/ meanwhile: a folder that changed while
    # it was read (tar's status 1) still copied whole what was there.
    { tar -C "$src" --exclude=./build --warning=no-file-changed -cf - . || [ $? = 1 ]; } |
        tar -C "$root/root/vyre" -xf -
}

trap unmount_all EXIT
trap 'exit 143' TERM INT

status=0
if [ "$mode" = prepare ] || [ "$mode" = all ]; then
    if [ -f "$ready" ]; then
        echo "== trixie: chroot at $root already made"
    else
        timed "debootstrap --variant=minbase trixie" bootstrap
    fi
    timed "copy the source" copy_source
    timed "make package-deps (what make test and make package-check install)" \
        in_chroot make -C /root/vyre package-deps
fi
if [ "$mode" = test ] || [ "$mode" = all ]; then
    [ -f "$ready" ] && [ -f "$root/root/vyre/Makefile" ] ||
        { echo "ci-trixie.sh: no chroot with the source at $root (run prepare first)" >&2; exit 1; }
    timed "make test" in_chroot make -C /root/vyre test || status=1
    timed "make package-check" in_chroot make -C /root/vyre package-check || status=1
fi
exit "$status"
