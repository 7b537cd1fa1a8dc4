#!/bin/bash
# The desktop entry that registers the vyre:// scheme, and the script that
# installs it for one user: valid entry, default handler set, Exec quoted so
# that odd install paths survive, and a link reaching the program as one
# argument when opened with xdg-open.
set -euo pipefail

src=${VYRE_SOURCE_DIR:?}
entry="$src/packaging/linux/vyre-runner.desktop"
register="$src/packaging/linux/register-url-handler.sh"

# shellcheck source=../lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
require_tools "packages desktop-file-utils, xdg-utils" desktop-file-validate xdg-mime xdg-open

# The shipped entry.
desktop-file-validate "$entry" || fail "shipped entry does not validate"
grep -qx 'Exec=vyre-runner %u' "$entry" || fail "Exec line"
grep -qx 'MimeType=x-scheme-handler/vyre;' "$entry" || fail "MimeType line"
grep -qx 'StartupWMClass=vyre-runner' "$entry" || fail "StartupWMClass line"
if grep -q '^NoDisplay=' "$entry"; then fail "entry hidden from menus"; fi

work=$(mktemp -d)
at_exit rm -rf "$work"
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
export XDG_DATA_DIRS="$work/home/data" DISPLAY=:vyre-test
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID WAYLAND_DISPLAY || true
mkdir -p "$HOME"
no_update_checks

fake_runner() { # $1: path; records each argument on its own line
    mkdir -p "$(dirname "$1")"
    printf '#!/bin/sh\nfor a in "$@"; do printf "%%s\\n" "$a"; done >"%s/args"\n' "$work" >"$1"
    chmod +x "$1"
}

# A plain install path: the link, with spaces, quotes and $, arrives as one argument.
fake_runner "$work/bin/vyre-runner"
"$register" --exec "$work/bin/vyre-runner" >/dev/null || fail "register"
installed="$XDG_DATA_HOME/applications/vyre-runner.desktop"
desktop-file-validate "$installed" || fail "installed entry does not validate"
[ "$(xdg-mime query default x-scheme-handler/vyre)" = vyre-runner.desktop ] || fail "not the default handler"
link='vyre://activate?token=a b&device=$HOME&txn='"'x'"'`id`'
xdg-open "$link" || fail "xdg-open"
wait_for 5 test -s "$work/args" || true
[ "$(cat "$work/args")" = "$link" ] || fail "link arrived as: $(cat "$work/args" 2>/dev/null)"

# Reserved characters in the path are quoted as desktop entries require
# (a literal backslash inside quotes takes four, a % takes two).
odd='/opt/My Apps/v "1" $x\y%z/vyre-runner'
"$register" --exec "$odd" >/dev/null || fail "register odd path"
desktop-file-validate "$installed" || fail "odd entry does not validate"
expected='Exec="/opt/My Apps/v \\"1\\" \\$x\\\\y%%z/vyre-runner" %u'
[ "$(grep '^Exec=' "$installed")" = "$expected" ] || fail "Exec line: $(grep '^Exec=' "$installed")"

# Bad arguments are refused without touching the installed entry.
before=$(cat "$installed")
if "$register" --exec relative/vyre-runner 2>/dev/null; then fail "relative path accepted"; fi
if "$register" --exec $'/a\nb' 2>/dev/null; then fail "line break accepted"; fi
if "$register" --bogus 2>/dev/null; then fail "unknown argument accepted"; fi
[ "$(cat "$installed")" = "$before" ] || fail "entry changed by a refused call"

echo "desktop entry: all checks passed"
