#!/bin/bash
# The Debian package as a user meets it, on this machine:
#   - its contents (no stand-in helper tool, everything under /usr), lintian
#     with no error, the desktop entry and the AppStream data valid;
#   - `dpkg -i` installs it; /usr/bin/vyre-runner --status runs from it and,
#     with no helper tool installed, says "moku-mcp not installed."; the app
#     is the vyre:// handler for a user who never ran it (a fresh HOME), with
#     no step by that user; nothing is set to start at login;
#   - `dpkg --purge` leaves no file behind: the system folders hold the same
#     paths as before the install.
# Needs root for dpkg (runs dpkg through sudo otherwise). An installed
# vyre-runner found at the start is purged first; the package is purged at
# the end whatever happens, so the machine is left as it was found.
#
#   check_package.sh build/release/vyre-runner_<version>_<arch>.deb
set -eEuo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR

deb=${1:?usage: check_package.sh PACKAGE.deb}
pkg=vyre-runner
start=$SECONDS

# shellcheck source=../lib.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../lib.sh"
priv() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

require_tools "packages dpkg-dev, lintian, desktop-file-utils, appstream, xdg-utils, man-db" \
    dpkg-deb lintian desktop-file-validate appstreamcli xdg-mime man
[ -f "$deb" ] || fail "no package at $deb"
deb=$(realpath "$deb")

work=$(mktemp -d)
installed_here=0
is_installed() { # any state dpkg knows other than not-installed
    local status
    status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null) || return 1
    [ -n "$status" ] && [ "$status" != not-installed ]
}
# dpkg refuses to run while another dpkg or apt holds its lock: the project's
# package-manager call waits for it.
dpkg_retry() {
    priv bash "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../scripts/apt.sh" dpkg "$@"
}
purge_if_left() {
    if [ "$installed_here" = 1 ] && is_installed; then
        echo "-- purging $pkg after a failed check"
        dpkg_retry --purge "$pkg" >/dev/null || echo "WARNING: could not purge $pkg" >&2
    fi
}
at_exit rm -rf "$work"
at_exit purge_if_left

# --- what is in it.
version=$(dpkg-deb -f "$deb" Version)
note "package $(basename "$deb"): $pkg $version ($(dpkg-deb -f "$deb" Architecture))"
[ "$(dpkg-deb -f "$deb" Package)" = "$pkg" ] || fail "package name"
# The build number is the Debian revision (0.1-42): a package never goes without one.
build_number=${version##*-}
[[ "$version" == *-* && "$build_number" =~ ^[0-9]+$ ]] || fail "version $version has no build number"
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "section is not utils"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Each library under its name on this release: Debian 13 renamed many for
# 64-bit time (libqt6core6 -> libqt6core6t64).
names=" $(echo "$depends" | tr ',|' '\n\n' | sed 's/(.*//; s/^ *//; s/ *$//' | tr '\n' ' ') "
for lib in libc6 libqt6core6 libqt6widgets6 libqt6network6 libqt6dbus6 liburiparser1; do
    [[ $names == *" $lib "* || $names == *" ${lib}t64 "* ]] ||
        fail "Depends lacks $lib (computed from the binary?)"
done
# Every dependency is met by a package this system knows (installed, or one
# apt can install): the names are this release's own.
known() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed" ||
        apt-cache policy "$1" 2>/dev/null | grep -q '^ *Candidate: [^(]'
}
IFS=, read -ra groups <<<"$depends"
for group in "${groups[@]}"; do
    met=0
    for name in $(echo "$group" | tr '|' '\n' | sed 's/(.*//'); do
        known "$name" && met=1 && break
    done
    [ "$met" = 1 ] || fail "no package on this system meets the dependency '${group# }'"
done
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
echo "Contents:"
sed 's/^/   /' "$work/contents"
for f in /usr/bin/vyre-runner /usr/libexec/vyre-runner/vyre-runner \
    /usr/libexec/vyre-runner/vyre-runner-fetch \
    /usr/share/applications/vyre-runner.desktop \
    /usr/share/metainfo/net.tenvoro.vyrep0.runner.metainfo.xml \
    /usr/share/man/man1/vyre-runner.1.gz /usr/share/doc/vyre-runner/copyright \
    /usr/share/vyre-runner/VYREBrandIcon.png \
    /usr/share/vyre-runner/net.tenvoro.vyrep0.runner.watch.service.in; do
    grep -qxF "$f" "$work/contents" || fail "$f is not in the package"
done
for size in 16 22 24 32 48 64 128 256; do
    grep -qxF "/usr/share/icons/hicolor/${size}x$size/apps/vyre-runner.png" "$work/contents" ||
        fail "no ${size}x$size icon"
done
if grep -q 'moku-mcp' "$work/contents"; then fail "the stand-in helper tool is in the package"; fi
# What Qt loads at run time and no library scan sees.
for dep in qt6-wayland ca-certificates; do
    [[ ",$depends," == *", $dep,"* || ",$depends," == *",$dep,"* ]] || fail "Depends lacks $dep"
done
if grep -q 'autostart' "$work/contents"; then fail "the package sets itself to start at login"; fi
if grep -v '^/usr/' "$work/contents" | grep -qvx '/'; then
    fail "files outside /usr: $(grep -v '^/usr/' "$work/contents" | tr '\n' ' ')"
fi

# --- lintian: no error; whatever else it says is shown.
set +e
lintian --fail-on error --display-info --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1
lintian_status=$?
set -e
grep -v '^running with root privileges' "$work/lintian" | sed 's/^/lintian: /' || true
[ "$lintian_status" = 0 ] || fail "lintian reports errors (status $lintian_status)"
note "lintian: no error"

# --- the desktop entry, the AppStream data and the manual page as shipped.
mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
entry="$work/root/usr/share/applications/vyre-runner.desktop"
desktop-file-validate "$entry" || fail "desktop entry does not validate"
grep -qx 'MimeType=x-scheme-handler/vyre;' "$entry" || fail "entry is not the vyre:// handler"
grep -qx 'StartupWMClass=vyre-runner' "$entry" || fail "entry has no StartupWMClass=vyre-runner"
if grep -q '^NoDisplay=' "$entry"; then fail "entry is hidden from menus"; fi
appstreamcli validate --no-net "$work/root/usr/share/metainfo/net.tenvoro.vyrep0.runner.metainfo.xml" ||
    fail "AppStream data does not validate"
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l \
    "$work/root/usr/share/man/man1/vyre-runner.1.gz" 2>&1 >/dev/null)
[ -z "$man_warnings" ] || fail "manual page: $man_warnings"
note "desktop entry, AppStream data and manual page valid"
# The large icons are drawn at their size, not the 64-pixel image enlarged.
for size in 128 256; do
    cmp -s "$work/root/usr/share/icons/hicolor/${size}x$size/apps/vyre-runner.png" \
        "$(dirname "$0")/../../packaging/linux/icons/vyre-runner-$size.png" ||
        fail "the ${size}x$size icon is not the one drawn at that size"
done

# --- install, use, remove.
[ ! -e /usr/local/bin/moku-mcp ] ||
    fail "/usr/local/bin/moku-mcp exists: the check needs a machine without the helper tool"
if is_installed; then
    note "a $pkg from before is on this machine: purging it first"
    dpkg_retry --purge "$pkg" >/dev/null
fi

# Paths in the folders a package can touch; caches and logs that change on
# their own are left out. A cache a trigger rewrites keeps its path.
snapshot() {
    find /usr /etc /opt /var/lib -xdev \
        \( -path /var/lib/apt/lists -o -path /var/lib/dpkg/updates -o -path /var/lib/systemd \
        -o -path /var/lib/dhcp -o -path /var/lib/ucf/cache \) -prune -o -print 2>/dev/null |
        grep -vxE '/var/lib/dpkg/(status|available|diversions|statoverride)-old|/var/lib/dpkg/lock.*|/var/lib/dpkg/triggers/Lock' |
        LC_ALL=C sort
}
snapshot >"$work/before"

# A user who never ran the app: own HOME, nothing from this shell's session.
user_env() {
    env -i HOME="$work/home" PATH=/usr/bin:/bin LANG=C.UTF-8 \
        XDG_RUNTIME_DIR="$work/runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" "$@"
}
mkdir -p "$work/home"
no_update_checks "$work/home/.config"
install -d -m 0700 "$work/runtime"
[ -z "$(user_env xdg-mime query default x-scheme-handler/vyre)" ] ||
    fail "something already handles vyre:// before the install"

installed_here=1
dpkg_retry -i "$deb" | sed 's/^/dpkg: /'
[ "$(dpkg-query -W -f='${db:Status-Status}' "$pkg")" = installed ] || fail "not installed after dpkg -i"
note "installed with dpkg -i"

set +e
user_env timeout 90 /usr/bin/vyre-runner --status --timeout 60 >"$work/status" 2>&1
status=$?
set -e
sed 's/^/--status: /' "$work/status"
[ "$status" = 0 ] || fail "/usr/bin/vyre-runner --status exited with $status"
grep -qxF 'moku-mcp not installed.' "$work/status" || fail "--status does not say the tool is missing"
grep -q "^Build $build_number " "$work/status" || fail "the header does not show Build $build_number"

handler=$(user_env xdg-mime query default x-scheme-handler/vyre)
[ "$handler" = vyre-runner.desktop ] || fail "vyre:// handler in a fresh HOME is '$handler'"
note "vyre:// handler for a fresh user: $handler"
man -w vyre-runner >/dev/null || fail "man cannot find vyre-runner(1)"
if find "$work/home" /etc/xdg/autostart -name 'vyre-runner*' 2>/dev/null | grep -q .; then
    fail "installing or running the package set it to start at login"
fi

dpkg_retry --purge "$pkg" | sed 's/^/dpkg: /'
! is_installed || fail "still known to dpkg after --purge"
installed_here=0
note "purged"

snapshot >"$work/after"
LC_ALL=C comm -13 "$work/before" "$work/after" >"$work/added"
LC_ALL=C comm -23 "$work/before" "$work/after" >"$work/removed"
# Another package installed or removed meanwhile (a parallel apt run) owns its
# paths; a file this package left behind belongs to no package.
unowned() {
    local path
    while IFS= read -r path; do
        dpkg-query -S "$path" >/dev/null 2>&1 || printf '%s\n' "$path"
    done
}
left=$(unowned <"$work/added")
gone=$(unowned <"$work/removed")
[ -z "$left" ] || fail "left behind after purge: $left"
[ -z "$gone" ] || fail "gone after install and purge: $gone"
[ -s "$work/added" ] && note "paths of other packages changed meanwhile: $(wc -l <"$work/added") added"
[ -z "$(user_env xdg-mime query default x-scheme-handler/vyre)" ] || fail "vyre:// still handled after purge"
if grep -q vyre /usr/share/applications/mimeinfo.cache 2>/dev/null; then
    fail "the desktop database still names the app after purge"
fi
note "nothing left after purge ($(wc -l <"$work/before") paths compared)"
echo "PASS: package check (${SECONDS}s)"
