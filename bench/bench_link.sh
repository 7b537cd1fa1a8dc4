#!/bin/bash
# Handing a link to the running instance, against the smallest client that
# does the same exchange (bench/link_client.c, plain C), measured in this run:
#
#   link_forward_ratio     median time of a later start of the app that hands
#                          one link over (fork + exec to its exit 0, the link
#                          taken) / the same for the C client
#   link_forward_rss_kib   the later start's peak resident memory (median of
#                          the runs' rusage maximum)
#   link_forward_rss_share that peak / the running instance's resident memory
#                          once settled (VmRSS 3 s after its first paint)
# plus the absolute values behind them (suffix _ms, _baseline).
#
# Both kinds of start run with no display at all (no DISPLAY, WAYLAND_DISPLAY
# or QT_QPA_PLATFORM) and alternate, so a change in the machine's load falls
# on both alike. The instance runs offscreen in an isolated world with a
# private session bus (lib.sh); the helper tool is not installed there, so
# each link it takes ends at once with the tool missing.
#
# Usage: bench_link.sh BUILD_DIR. Environment: VYRE_BENCH_LINK_RUNS (31).
set -euo pipefail

build=${1:-build/release}
app=$build/bin/vyre-runner
client=$build/bench/bench_link_client
peak=$build/bench/bench_peak_rss
stamp=$build/bench/bench_exec_stamp
runs=${VYRE_BENCH_LINK_RUNS:-31}

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_built "$app" "$client" "$peak" "$stamp"

bench_root

start_session_bus "$root"
pids+=("$bus_pid")

w=$(new_world)
set_world_env "$w" "$bus_address" 9 VYRE_RUNNER_REPORT_FIRST_PAINT=1
env -i "${world_env[@]}" "$stamp" "$app" >/dev/null 2>"$w/stderr" &
instance=$!
pids+=($instance)
for _ in $(seq 300); do grep -q '^first-paint ' "$w/stderr" && break; sleep 0.1; done
grep -q '^first-paint ' "$w/stderr" && [ -S "$w/run/vyre-runner.socket" ] || {
  echo "bench_link.sh: the instance did not start" >&2
  cat "$w/stderr" >&2
  exit 1
}
sleep 3
instance_rss=$(awk '/^VmRSS:/{print $2}' "/proc/$instance/status")

# The environment of a later start: the instance's world, no display.
later_env=()
for v in "${world_env[@]}"; do
  case "$v" in QT_QPA_PLATFORM=* | VYRE_RUNNER_*) ;; *) later_env+=("$v") ;; esac
done

: >"$root/app_ms" ; : >"$root/client_ms" ; : >"$root/app_kib"
for i in $(seq "$runs"); do
  for which in client app; do
    if [ $which = app ]; then program=$app; else program=$client; fi
    link="vyre://activate?token=bench-$which-$i&device=d&txn=t"
    if ! env -i "${later_env[@]}" "$peak" "$program" "$link" >/dev/null 2>"$root/run"; then
      echo "bench_link.sh: $which run $i did not hand its link over" >&2
      cat "$root/run" >&2
      exit 1
    fi
    awk '/^elapsed-ns /{printf "%.3f\n", $2 / 1e6}' "$root/run" >>"$root/${which}_ms"
    [ $which = app ] && awk '/^peak-rss-kib /{print $2}' "$root/run" >>"$root/app_kib"
  done
done
kill -0 "$instance" 2>/dev/null || { echo "bench_link.sh: the instance ended" >&2; exit 1; }

app_ms=$(median <"$root/app_ms")
client_ms=$(median <"$root/client_ms")
app_kib=$(median <"$root/app_kib")
echo "link_forward_ms $app_ms"
echo "link_forward_baseline_ms $client_ms"
awk -v a="$app_ms" -v b="$client_ms" 'BEGIN{printf "link_forward_ratio %.2f\n", a/b}'
echo "link_forward_rss_kib $app_kib"
echo "link_forward_instance_rss_kib $instance_rss"
awk -v a="$app_kib" -v b="$instance_rss" 'BEGIN{printf "link_forward_rss_share %.2f\n", a/b}'
