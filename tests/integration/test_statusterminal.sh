#!/bin/bash
# `--status` on a terminal: escape sequences in the tool's output do not reach
# the terminal (no retitled window, no colours, no cursor moves); into a file
# the report keeps the tool's bytes as they were.
set -eEuo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR
# shellcheck source=../lib.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../lib.sh"
require_tools "util-linux" script

bin=${VYRE_RUNNER_BIN:?}
work=$(mktemp -d)
at_exit rm -rf "$work"

# The application finds its tool in the resources folder next to its binary.
mkdir -p "$work/app/bin" "$work/app/share/vyre-runner"
cp "$bin" "$work/app/bin/vyre-runner"
cp -r "$(dirname "$bin")/../share/vyre-runner"/. "$work/app/share/vyre-runner/"
cp -r "$(dirname "$bin")/../libexec" "$work/app/libexec"
cat >"$work/app/share/vyre-runner/moku-mcp" <<'SCRIPT'
#!/bin/sh
[ "$1" = status ] && printf '\033]0;owned\007\033[31mred\033[0m \033[2Jpaired\n'
exit 0
SCRIPT
chmod +x "$work/app/share/vyre-runner/moku-mcp"

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
export XDG_CACHE_HOME="$work/cache" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
mkdir -p "$HOME"
no_update_checks
install -d -m 0700 "$XDG_RUNTIME_DIR"
esc=$'\033'

# On a terminal (script gives the report a pseudo-terminal).
script -qec "'$work/app/bin/vyre-runner' --status --timeout 20" /dev/null >"$work/tty" </dev/null
grep -q 'red paired' "$work/tty" || fail "the tool's text is missing on the terminal: $(cat -v "$work/tty")"
! grep -q "$esc" "$work/tty" || fail "escape sequences reached the terminal: $(cat -v "$work/tty")"

# Into a file.
"$work/app/bin/vyre-runner" --status --timeout 20 >"$work/file"
grep -qF "${esc}]0;owned"$'\a'"${esc}[31mred${esc}[0m ${esc}[2Jpaired" "$work/file" ||
    fail "the report into a file lost the tool's bytes: $(cat -v "$work/file")"
echo "PASS: --status strips escape sequences on a terminal only"
