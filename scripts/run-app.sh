#!/bin/bash
# Starts the built app from a build tree (its bundled tool is the stand-in).
# Without a display it prints the runner's status instead.
set -euo pipefail
build=${1:-build/dev}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: printing the runner's status instead (vyre-runner --status)."
  exec "$build/bin/vyre-runner" --status "${@:2}"
fi
exec "$build/bin/vyre-runner" "${@:2}"
