#!/bin/bash
# Runs every benchmark of a release build; each prints `name value` lines.
set -euo pipefail
build=${1:-build/release}
"$build/bench/bench_tool"
for extra in "$(dirname "$0")"/bench_*.sh; do
  [ -f "$extra" ] && bash "$extra" "$build"
done
exit 0
