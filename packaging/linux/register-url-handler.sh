#!/bin/bash
# Makes VYRE Desktop Runner the handler of vyre:// links for the current user.
#
#   register-url-handler.sh [--exec /path/to/vyre-runner] [--desktop-file FILE]
#
# Installs the desktop entry into $XDG_DATA_HOME/applications (default
# ~/.local/share/applications), with Exec pointing at the given executable
# when --exec is used (quoted as desktop entries require), refreshes the
# desktop database there and sets the entry as the default for
# x-scheme-handler/vyre with xdg-mime. Needs xdg-utils; uses
# update-desktop-database from desktop-file-utils when it is there.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
desktop_file="$here/vyre-runner.desktop"
exec_path=""

while [ $# -gt 0 ]; do
    case "$1" in
    --exec) exec_path=${2:?--exec needs a path}; shift 2 ;;
    --exec=*) exec_path=${1#--exec=}; shift ;;
    --desktop-file) desktop_file=${2:?--desktop-file needs a file}; shift 2 ;;
    -h | --help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "register-url-handler.sh: unknown argument: $1" >&2; exit 64 ;;
    esac
done

command -v xdg-mime >/dev/null || { echo "register-url-handler.sh: xdg-mime (xdg-utils) is needed" >&2; exit 69; }
[ -f "$desktop_file" ] || { echo "register-url-handler.sh: no desktop entry at $desktop_file" >&2; exit 66; }

# One Exec argument in the desktop entry syntax: quoted when it holds a
# reserved character, with ", `, $ and \ escaped inside the quotes; then the
# string escape of the file format doubles every backslash again, and a
# literal % is written %%.
desktop_exec_arg() {
    local arg=$1 quoted
    arg=${arg//%/%%}
    if [[ "$arg" =~ [[:space:]\"\'\\\>\<\~\|\&\;\$\*\?\#\(\)\`] ]]; then
        quoted=${arg//\\/\\\\}
        quoted=${quoted//\"/\\\"}
        quoted=${quoted//\`/\\\`}
        quoted=${quoted//\$/\\\$}
        quoted="\"$quoted\""
        printf '%s' "${quoted//\\/\\\\}"
    else
        printf '%s' "$arg"
    fi
}

if [ -n "$exec_path" ]; then
    case "$exec_path" in
    /*) ;;
    *) echo "register-url-handler.sh: --exec needs an absolute path" >&2; exit 64 ;;
    esac
    case "$exec_path" in
    *$'\n'* | *$'\r'*) echo "register-url-handler.sh: --exec path holds a line break" >&2; exit 64 ;;
    esac
fi

apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
target="$apps/vyre-runner.desktop"
tmp=$(mktemp "$apps/.vyre-runner.desktop.XXXXXX")
trap 'rm -f "$tmp"' EXIT
while IFS= read -r line || [ -n "$line" ]; do
    if [ -n "$exec_path" ] && [[ "$line" == Exec=* ]]; then
        line="Exec=$(desktop_exec_arg "$exec_path") %u"
    elif [ -n "$exec_path" ] && [[ "$line" == TryExec=* ]]; then
        line="TryExec=${exec_path//\\/\\\\}"
    fi
    printf '%s\n' "$line"
done <"$desktop_file" >"$tmp"
chmod 0644 "$tmp"
mv -f "$tmp" "$target"
trap - EXIT

if command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$apps" || true
fi
xdg-mime default vyre-runner.desktop x-scheme-handler/vyre
echo "vyre:// links now open with $target"
