#!/bin/bash
# Runs every built fuzz target for the given number of seconds each and
# prints its executions per second.
set -euo pipefail
build=$1
seconds=$2
shopt -s nullglob
targets=("$build"/tests/fuzz/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets built yet"
  exit 0
fi
for t in "${targets[@]}"; do
  [ -f "$t" ] && [ -x "$t" ] || continue
  name=$(basename "$t")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds="$(dirname "$0")/../tests/fuzz/seeds/${name#fuzz_}"
  echo "== $name for ${seconds}s"
  log="$build/$name.log"
  args=("$corpus" -artifact_prefix="$build/")
  [ -d "$seeds" ] && args+=("$seeds")
  if ! "$t" -max_total_time="$seconds" -print_final_stats=1 "${args[@]}" >"$log" 2>&1; then
    tail -50 "$log"
    exit 1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  echo "$name runs $runs execs_per_sec $((runs / seconds))"
done
