#!/bin/bash
# Starts the built app from a build tree (its bundled tool is the stand-in).
set -euo pipefail
build=${1:-build/dev}
exec "$build/bin/vyre-runner" "${@:2}"
