#!/bin/bash
# Huge helper-tool output and long rejected links, in the real application:
#
#   big_output_stall_ms        the longest the main thread of the tray app went
#                              without running its event loop while a 12 MiB
#                              "status" output reached the panel, and while
#                              260 rejected links of 64 KiB each arrived from
#                              later starts (10 starts of 26 links, at once)
#   big_output_peak_rss_ratio  (peak resident memory of a run with the 12 MiB
#                              output - the same with a one-line output)
#                              / 12 MiB; the larger of tray mode and --status
#   big_output_endless_peak_rss_kib
#                              peak resident memory (KiB) of the app whose
#                              "status" tool writes without end and without a
#                              newline: the run is ended past the 16 MiB output
#                              limit; the larger of tray mode and --status
# plus the figures behind them (suffixes _tray, _status, _links, _baseline),
# and big_output_stall_cpu_ms_*: the most CPU time the main thread used
# within one stall (on a loaded machine a long gap can be mostly waiting for
# a core: that part is not the app being busy).
#
# The stall is measured inside the app by a timer that ticks every 5 ms from
# the first paint on (VYRE_RUNNER_REPORT_STALLS=1, see src/app/bench/StallReport.h);
# the gap between two ticks less 5 ms is a stall. The launch steps, and with
# them the big output, come after the first paint; for the links only the
# stalls after they were sent count. The _baseline figures are the same with
# a one-line output and before the links: the stalls the machine causes anyway. Peak memory is VmHWM for the tray app, and
# the rusage maximum of the whole run for --status (bench_peak_rss).
#
# Each run has its own HOME and XDG folders and a copy of the app in a folder
# of its own whose resources hold a stand-in helper tool: it prints the big
# output for "status" and a word for everything else. The update check goes
# to a closed local port.
#
# Usage: bench_bigoutput.sh BUILD_DIR. Environment: VYRE_BENCH_BIG_MIB (12; a
# tool run may print up to 16 MiB).
set -euo pipefail

build=${1:-build/release}
app=$build/bin/vyre-runner
producer=$build/bench/bench_producer
peak=$build/bench/bench_peak_rss
mib=${VYRE_BENCH_BIG_MIB:-12}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_built "$app" "$producer" "$peak"
producer=$(readlink -f "$producer")

bench_root

# A world whose helper tool prints $1 MiB for "status" (0: one line;
# "endless": x without end).
tool_world() {
  local w print
  w=$(new_world)
  copy_app "$w/app"
  case $1 in
  endless) print="touch '$w/status-started'; tr '\\0' x </dev/zero" ;;
  0) print='echo "paired (stand-in)"' ;;
  *) print="'$producer' $1" ;;
  esac
  cat >"$w/app/share/vyre-runner/moku-mcp" <<TOOL
#!/bin/sh
if [ "\$1" = status ]; then
  $print
  touch "$w/status-done"
else
  echo ok
fi
TOOL
  chmod +x "$w/app/share/vyre-runner/moku-mcp"
  echo "$w"
}

# Waits until process $1 has used no CPU for a second.
wait_quiet() {
  local before after
  before=$(cpu_ticks "$1")
  for _ in $(seq 600); do
    sleep 1
    after=$(cpu_ticks "$1")
    [ "$after" = "$before" ] && return 0
    before=$after
  done
  return 1
}
# The longest stall reported in file $1 after its first $2 reports ($3 = 4:
# the most CPU the main thread used within one stall instead).
longest_stall() {
  awk -v skip="${2:-0}" -v f="${3:-2}" '/^main-thread-stall-ms /{if (++n > skip && $f > m) m = $f} END{printf "%d\n", m}' "$1"
}
stall_reports() { grep -c '^main-thread-stall-ms ' "$1" || true; }
hwm_kib() { awk '/^VmHWM:/{print $2}' "/proc/$1/status"; }

# Tray mode with a $1 MiB status output: "stall_ms peak_kib busy_ms".
tray_run() {
  local w p
  w=$(tool_world "$1")
  set_world_env "$w" unix:path=/nonexistent 9 VYRE_RUNNER_REPORT_STALLS=1
  env -i "${world_env[@]}" "$w/app/bin/vyre-runner" >/dev/null 2>"$w/stderr" &
  p=$!
  pids+=("$p")
  for _ in $(seq 1200); do [ -e "$w/status-done" ] && break; sleep 0.1; done
  [ -e "$w/status-done" ] || { echo "bench_bigoutput.sh: the tool never ran" >&2; exit 1; }
  wait_quiet "$p" || { echo "bench_bigoutput.sh: the app never settled" >&2; exit 1; }
  echo "$(longest_stall "$w/stderr") $(hwm_kib "$p") $(longest_stall "$w/stderr" 0 4)"
  kill "$p"
}

# --status with a $1 MiB status output: peak KiB.
status_run() {
  local w
  w=$(tool_world "$1")
  set_world_env "$w" unix:path=/nonexistent 9 VYRE_RUNNER_REPORT_STALLS=1
  env -i "${world_env[@]}" "$peak" "$w/app/bin/vyre-runner" --status --timeout 600 \
    >"$w/out" 2>"$w/stderr" || true
  if [ "$1" -gt 0 ] && [ "$(stat -c %s "$w/out")" -lt $(($1 * 1048576)) ]; then
    echo "bench_bigoutput.sh: --status did not print the whole output" >&2
    exit 1
  fi
  awk '/^peak-rss-kib /{print $2}' "$w/stderr"
}

# Tray mode and --status with a "status" tool that writes without end: the
# peak KiB, once its run has been ended past the output limit.
endless_tray_run() {
  local w p
  w=$(tool_world endless)
  set_world_env "$w" unix:path=/nonexistent 9
  env -i "${world_env[@]}" "$w/app/bin/vyre-runner" >/dev/null 2>"$w/stderr" &
  p=$!
  pids+=("$p")
  for _ in $(seq 1200); do [ -e "$w/status-started" ] && break; sleep 0.1; done
  [ -e "$w/status-started" ] || { echo "bench_bigoutput.sh: the tool never ran" >&2; exit 1; }
  wait_quiet "$p" || { echo "bench_bigoutput.sh: the app never settled" >&2; exit 1; }
  if pgrep -f "$w/app/share/vyre-runner/moku-mcp status" >/dev/null; then
    echo "bench_bigoutput.sh: the endless status run was not ended" >&2
    exit 1
  fi
  hwm_kib "$p"
  kill "$p"
}
endless_status_run() {
  local w
  w=$(tool_world endless)
  set_world_env "$w" unix:path=/nonexistent 9
  env -i "${world_env[@]}" "$peak" "$w/app/bin/vyre-runner" --status --timeout 600 \
    >"$w/out" 2>"$w/stderr" || true
  if ! grep -qx 'moku-mcp stopped: output over 16 MiB' "$w/out"; then
    echo "bench_bigoutput.sh: --status does not say that the endless run was ended" >&2
    exit 1
  fi
  awk '/^peak-rss-kib /{print $2}' "$w/stderr"
}

read -r stall_small hwm_small _ < <(tray_run 0)
read -r stall_big hwm_big busy_big < <(tray_run "$mib")
status_small=$(status_run 0)
status_big=$(status_run "$mib")
endless_tray=$(endless_tray_run)
endless_status=$(endless_status_run)

# Rejected links: a tray app, then 10 later starts of 26 links of 64 KiB each.
w=$(tool_world 0)
set_world_env "$w" unix:path=/nonexistent 9 VYRE_RUNNER_REPORT_STALLS=1
env -i "${world_env[@]}" "$w/app/bin/vyre-runner" >/dev/null 2>"$w/stderr" &
p=$!
pids+=("$p")
for _ in $(seq 300); do [ -e "$w/status-done" ] && break; sleep 0.1; done
wait_quiet "$p"
stall_before_links=$(longest_stall "$w/stderr")
reports_before_links=$(stall_reports "$w/stderr")
filler=$(head -c 65500 /dev/zero | tr '\0' a)
links=()
for i in $(seq 26); do links+=("vyre://elsewhere/$i?$filler"); done
starts=()
for _ in $(seq 10); do
  env -i "${world_env[@]}" "$w/app/bin/vyre-runner" "${links[@]}" >/dev/null 2>&1 &
  starts+=($!)
done
for s in "${starts[@]}"; do wait "$s" || true; done
wait_quiet "$p"
stall_links=$(longest_stall "$w/stderr" "$reports_before_links")
busy_links=$(longest_stall "$w/stderr" "$reports_before_links" 4)
kill "$p"

awk -v a="$stall_big" -v b="$stall_links" 'BEGIN{printf "big_output_stall_ms %d\n", (a > b ? a : b)}'
echo "big_output_stall_cpu_ms_tray $busy_big"
echo "big_output_stall_cpu_ms_links $busy_links"
echo "big_output_stall_ms_tray $stall_big"
echo "big_output_stall_ms_links $stall_links"
echo "big_output_stall_ms_baseline $stall_small"
echo "big_output_stall_ms_links_baseline $stall_before_links"
awk -v b="$hwm_big" -v s="$hwm_small" -v sb="$status_big" -v ss="$status_small" -v m="$mib" 'BEGIN{
  out = m * 1024
  t = (b - s) / out; st = (sb - ss) / out
  printf "big_output_peak_rss_ratio %.2f\n", (t > st ? t : st)
  printf "big_output_peak_rss_ratio_tray %.2f\n", t
  printf "big_output_peak_rss_ratio_status %.2f\n", st
  printf "big_output_peak_rss_kib_tray %d\n", b
  printf "big_output_peak_rss_kib_status %d\n", sb
  printf "big_output_peak_rss_kib_baseline %d\n", s
}'
awk -v t="$endless_tray" -v s="$endless_status" 'BEGIN{
  printf "big_output_endless_peak_rss_kib %d\n", (t > s ? t : s)
  printf "big_output_endless_peak_rss_kib_tray %d\n", t
  printf "big_output_endless_peak_rss_kib_status %d\n", s
}'
