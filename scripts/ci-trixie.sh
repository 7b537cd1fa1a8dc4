#!/bin/bash
# The README's two commands on Debian 13 ("trixie"), as a new user meets them
# on a fresh system: a minbase trixie chroot, the source copied into it, then
# `make package-check` and `make test` inside it as root, and the package
# built there on Debian 13's GNOME Shell and KDE Plasma (`make desktop-e2e`).
# Runs as root on a Debian machine whose apt reaches a Debian archive.
#
#   ci-trixie.sh [host-deps|prepare|test|desktops|all]      (default: all)
#
#   host-deps installs what the other steps need from the host (debootstrap),
#             through the project's package-manager call; CI runs it before
#             it starts `prepare` in the background, so two package-manager
#             clients never start at once
#   prepare   makes the chroot (once: it is kept and reused by the next
#             calls), copies the source in and installs the packages the two
#             commands install (`make package-deps`), and those of the
#             desktop test (`make desktop-deps`): downloads and unpacking,
#             little CPU, so CI runs it while the Debian 12 suites build
#   test      runs `make package-check`, then `make test` on the same
#             (release) build: one build, not two
#   desktops  runs `make desktop-e2e` on that build's package, as the user
#             vyre-desk with the user id VYRE_DESK_UID (default 4711, not
#             the host's test user's: the chroot shares the host's
#             processes, and the test ends all of its user's)
#
# The chroot's packages come from where this machine's apt gets its own: the
# archive of its configured sources (one-line .list and deb822 .sources
# files), with trixie-updates and trixie-security where the host has the
# updates and security suites of its own release, and the host's apt proxy
# settings. DEBIAN_MIRROR overrides the archive, DEBIAN_SECURITY_MIRROR the
# security archive. TRIXIE_ROOT (default /var/tmp/vyre-ci-trixie) is where
# the chroot lives; JOBS, when set, is the builds' number of parallel jobs.
# Each step's time is printed as "== trixie: STEP: N s".
set -euo pipefail

root=${TRIXIE_ROOT:-/var/tmp/vyre-ci-trixie}
src=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-all}
ready="$root/.vyre-ci-ready"
apt_call() { bash "$src/scripts/apt.sh" apt-get "$@"; }
[ "$(id -u)" = 0 ] || { echo "ci-trixie.sh: needs root (debootstrap, mount, chroot)" >&2; exit 1; }

timed() { # NAME COMMAND...: runs COMMAND, prints how long it took
    local name=$1 t=$SECONDS status=0
    shift
    echo "== trixie: $name"
    "$@" || status=$?
    echo "== trixie: $name: $((SECONDS - t)) s$([ "$status" = 0 ] || echo " (FAILED, status $status)")"
    return "$status"
}

# Prints "URI SUITE" for every deb source this machine's apt uses.
host_sources() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" && NF >= 3 { print $2, $3 }'
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk '
            function flush(   i, j, nu, ns, u, s) {
                if (deb && enabled) {
                    nu = split(uris, u, " "); ns = split(suites, s, " ")
                    for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) print u[i], s[j]
                }
                deb = 0; enabled = 1; uris = ""; suites = ""; field = ""
            }
            BEGIN { flush() }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            /^[ \t]/ {
                if (field == "uris") uris = uris " " $0
                else if (field == "suites") suites = suites " " $0
                next
            }
            {
                name = tolower($0); sub(/:.*/, "", name)
                value = $0; sub(/^[^:]*:[ \t]*/, "", value)
                field = name
                if (name == "types") deb = (" " value " " ~ /[ \t]deb[ \t]/)
                else if (name == "uris") uris = value
                else if (name == "suites") suites = value
                else if (name == "enabled") enabled = (tolower(value) !~ /^(no|false|0)/)
            }
            END { flush() }' "$f"
    done
}

# The archive serving SUITE among the host's sources, without a final slash.
host_archive() {
    host_sources | awk -v suite="$1" '$2 == suite { sub(/\/+$/, "", $1); print $1; exit }'
}

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
mirror=${DEBIAN_MIRROR:-$(host_archive "$codename")}
updates=$(host_archive "$codename-updates")
security=${DEBIAN_SECURITY_MIRROR:-$(host_archive "$codename-security")}

# The host's proxy and index-date settings, as its own apt uses them.
host_apt_conf() {
    apt-config dump Acquire::http::Proxy Acquire::https::Proxy \
        Acquire::Check-Valid-Until Acquire::Check-Date
}

# The chroot's sources follow the host's, every time: a machine whose
# sources changed gets the chroot's changed with them.
write_chroot_sources() {
    {
        printf 'Types: deb\nURIs: %s\nSuites: trixie\nComponents: main\n' "$mirror"
        [ -z "$updates" ] ||
            printf '\nTypes: deb\nURIs: %s\nSuites: trixie-updates\nComponents: main\n' "${DEBIAN_MIRROR:-$updates}"
        [ -z "$security" ] ||
            printf '\nTypes: deb\nURIs: %s\nSuites: trixie-security\nComponents: main\n' "$security"
    } >"$root/etc/apt/sources.list.d/debian.sources"
    rm -f "$root/etc/apt/sources.list"
    host_apt_conf >"$root/etc/apt/apt.conf.d/00vyre-host"
}

host_deps() {
    command -v debootstrap >/dev/null && return 0
    apt_call update -qq
    apt_call install -y -qq --no-install-recommends debootstrap
}

bootstrap() {
    host_deps
    # A half-made chroot from an interrupted run is made again from scratch;
    # nothing may still be mounted inside it.
    if [ -e "$root" ]; then
        unmount_all
        if findmnt -rn -o TARGET | grep -qE "^$root(/|\$)"; then
            echo "ci-trixie.sh: $root still has mounts, not removing it" >&2
            return 1
        fi
        rm -rf --one-file-system "$root"
    fi
    local proxy
    proxy=$(apt-config shell proxy Acquire::http::Proxy | sed -n "s/^proxy='\(.*\)'$/\1/p")
    case $proxy in "" | DIRECT) proxy='' ;; esac
    ${proxy:+env http_proxy="$proxy"} debootstrap --variant=minbase trixie "$root" "$mirror" \
        >"$root.debootstrap.log" 2>&1 || {
        tail -30 "$root.debootstrap.log" >&2
        return 1
    }
    # Services that packages install are not started inside the chroot.
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod 755 "$root/usr/sbin/policy-rc.d"
    # The one tool the README takes for granted.
    write_chroot_sources
    in_chroot_apt update -qq
    in_chroot_apt install -y -qq --no-install-recommends make
    touch "$ready"
}

mounted=()
# The chroot's root bound onto itself: a mount point, which `unshare -m`
# (the desktop test's mount namespaces) needs as the root it makes private.
root_bound() { findmnt -n -o SOURCE --mountpoint "$root" 2>/dev/null | grep -qF "[$root]"; }
mount_all() {
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    local what
    # First, so that proc, sys and dev are mounted on the bound root.
    if ! mountpoint -q "$root"; then
        mount --rbind "$root" "$root"
        mount --make-rslave "$root"
        mounted+=("$root")
    fi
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
    if root_bound; then
        umount -R "$root" 2>/dev/null || umount -R -l "$root"
    fi
}

in_chroot() {
    mount_all
    chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        DEBIAN_FRONTEND=noninteractive ${JOBS:+JOBS="$JOBS"} "$@"
}

# apt-get inside the chroot through the project's package-manager call
# (the source is not copied in yet when the chroot is made).
in_chroot_apt() {
    install -m 0755 "$src/scripts/apt.sh" "$root/tmp/vyre-apt.sh"
    in_chroot bash /tmp/vyre-apt.sh apt-get "$@"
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

case $mode in
host-deps | prepare | test | desktops | all) ;;
*) echo "usage: ci-trixie.sh [host-deps|prepare|test|desktops|all]" >&2; exit 2 ;;
esac
if [ "$mode" = host-deps ]; then
    host_deps
    exit 0
fi

status=0
if [ "$mode" = prepare ] || [ "$mode" = all ]; then
    [ -n "$mirror" ] || {
        echo "ci-trixie.sh: no Debian archive for ${codename:-this release} among this machine's apt sources; set DEBIAN_MIRROR" >&2
        exit 1
    }
    echo "== trixie: archive $mirror${updates:+ (with trixie-updates)}${security:+, security $security}"
    if [ -f "$ready" ]; then
        echo "== trixie: chroot at $root already made"
        write_chroot_sources
    else
        timed "debootstrap --variant=minbase trixie" bootstrap
    fi
    timed "copy the source" copy_source
    timed "make package-deps (what make test and make package-check install)" \
        in_chroot make -C /root/vyre package-deps
    timed "make desktop-deps (what make desktop-e2e installs)" \
        in_chroot make -C /root/vyre desktop-deps
fi
if [ "$mode" = test ] || [ "$mode" = all ]; then
    [ -f "$ready" ] && [ -f "$root/root/vyre/Makefile" ] ||
        { echo "ci-trixie.sh: no chroot with the source at $root (run prepare first)" >&2; exit 1; }
    # The package's release build first, then the suite on that same build.
    timed "make package-check" in_chroot make -C /root/vyre package-check || status=1
    timed "make test PRESET=release" in_chroot make -C /root/vyre test PRESET=release || status=1
fi
if [ "$mode" = desktops ] || [ "$mode" = all ]; then
    [ -f "$ready" ] && [ -f "$root/root/vyre/Makefile" ] ||
        { echo "ci-trixie.sh: no chroot with the source at $root (run prepare first)" >&2; exit 1; }
    # The package of the release build `test` made (repacked, not rebuilt).
    timed "make desktop-e2e" in_chroot env VYRE_DESK_UID="${VYRE_DESK_UID:-4711}" \
        make -C /root/vyre desktop-e2e || status=1
fi
exit "$status"
