#!/bin/bash
# Starts the built app from a build tree (its bundled tool is the stand-in).
# With a display it first makes this build the user's vyre:// handler, so
# `xdg-open 'vyre://activate?…'` reaches it; without a display it prints the
# runner's status instead.
set -euo pipefail
build=$(cd "${1:-build/dev}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: printing the runner's status instead (vyre-runner --status)."
  exec "$build/bin/vyre-runner" --status "${@:2}"
fi
if ! "$here/packaging/linux/register-url-handler.sh" --exec "$build/bin/vyre-runner" >/dev/null; then
  echo "(could not register the vyre:// handler; links still work as arguments)" >&2
fi
exec "$build/bin/vyre-runner" "${@:2}"
