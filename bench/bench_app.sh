#!/bin/bash
# Whole-application figures, each against the smallest Qt Widgets program that
# shows something (bench/minimal_label.cpp, one label), measured in this run:
#
#   startup_ratio               median time from exec to the panel's first paint
#                               / the same for the label program
#   rss_ratio                   resident memory (VmRSS) 3 s after the first paint
#                               / the same for the label program
#   uss_ratio                   the same for the unique set size: the private
#                               pages (Private_* of /proc/PID/smaps_rollup)
#   idle_cpu_ms_60s             CPU time (utime+stime, all threads) used in the
#                               next 60 s without any input
#   idle_context_switches_60s   context switches (voluntary + involuntary, summed
#                               over all threads) in those 60 s: how often the
#                               process woke up
#   idle_*_closed               the same two for the next 60 s, with the panel
#                               closed (SIGUSR2, see src/app/bench/BenchControl.h)
# plus the absolute values behind the ratios and the idle figures of the label
# program (suffix _baseline).
#
# How the time is taken: bench_exec_stamp reads CLOCK_MONOTONIC and then execs
# the program in the same process, so the stamp is the moment of exec. Both
# programs, asked by VYRE_RUNNER_REPORT_FIRST_PAINT=1, print CLOCK_MONOTONIC
# once the event loop is back after the first paint of their window (the
# whole window drawn and flushed); VYRE_RUNNER_EXIT_AFTER_FIRST_PAINT=1 ends
# them there. The runs alternate between the two programs, so a change in the
# machine's load falls on both alike.
#
# Every run is isolated: its own HOME, XDG folders and helper-tool state, and
# a private session bus (dbus-daemon, with no systemd user manager on it). The
# platform is offscreen: there is no tray host, so the app opens its panel as
# an ordinary window at start and runs its launch steps (helper-tool probes,
# login-item status, update check) as it always does. The update check is sent
# to a closed local proxy port, so it ends at once on any machine and never
# leaves it.
#
# Usage: bench_app.sh BUILD_DIR. Environment: VYRE_BENCH_STARTUP_RUNS (15),
# VYRE_BENCH_IDLE_SECONDS (60), VYRE_BENCH_SETTLE_SECONDS (3).
# VYRE_BENCH_MEMORY_BREAKDOWN=1 also prints where the resident memory of both
# programs lies, at the moment rss/uss are taken: one `memory_breakdown` line
# per mapped file (anonymous memory, heap and stacks by kind) with Rss and
# private KiB of each program, largest difference first.
set -euo pipefail

build=${1:-build/release}
app=$build/bin/vyre-runner
label=$build/bench/bench_minimal_label
stamp=$build/bench/bench_exec_stamp
runs=${VYRE_BENCH_STARTUP_RUNS:-15}
idle=${VYRE_BENCH_IDLE_SECONDS:-60}
settle=${VYRE_BENCH_SETTLE_SECONDS:-3}

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_built "$app" "$label" "$stamp"
require_tools "package dbus-daemon" dbus-daemon

bench_root


# One private session bus for every run.
start_session_bus "$root"
pids+=("$bus_pid")

# Milliseconds from exec to first paint, from a run's stderr in file $1.
startup_ms() {
  awk '/^exec /{e=$2} /^first-paint /{f=$2} END{if(e&&f) printf "%.3f\n", (f-e)/1e6; else exit 1}' "$1"
}

# --- startup ----------------------------------------------------------------
: >"$root/startup_app"
: >"$root/startup_label"
for i in $(seq "$runs"); do
  for which in label app; do
    if [ $which = app ]; then program=$app; else program=$label; fi
    w=$(new_world)
    set_world_env "$w" "$bus_address" 9 VYRE_RUNNER_REPORT_FIRST_PAINT=1 VYRE_RUNNER_BENCH_SIGNALS=1
    if ! timeout 30 env -i "${world_env[@]}" VYRE_RUNNER_EXIT_AFTER_FIRST_PAINT=1 \
         "$stamp" "$program" >/dev/null 2>"$w/stderr"; then
      echo "bench_app.sh: $which run $i did not report its first paint" >&2
      cat "$w/stderr" >&2
      exit 1
    fi
    startup_ms "$w/stderr" >>"$root/startup_$which"
    # Helper-tool runs the app started may still be ending.
    sleep 0.3
  done
done
app_ms=$(median <"$root/startup_app")
label_ms=$(median <"$root/startup_label")
echo "startup_app_ms $app_ms"
echo "startup_baseline_ms $label_ms"
awk -v a="$app_ms" -v b="$label_ms" 'BEGIN{printf "startup_ratio %.2f\n", a/b}'

# --- memory and idle ----------------------------------------------------------
# Both programs run side by side, untouched, for the whole measurement.
declare -A pid_of
for which in label app; do
  if [ $which = app ]; then program=$app; else program=$label; fi
  w=$(new_world)
  set_world_env "$w" "$bus_address" 9 VYRE_RUNNER_REPORT_FIRST_PAINT=1 VYRE_RUNNER_BENCH_SIGNALS=1
  env -i "${world_env[@]}" "$stamp" "$program" >/dev/null 2>"$w/stderr" &
  pid_of[$which]=$!
  pids+=($!)
  echo "$w" >"$root/world_$which"
done
for which in label app; do
  w=$(cat "$root/world_$which")
  for _ in $(seq 300); do grep -q '^first-paint ' "$w/stderr" && break; sleep 0.1; done
  grep -q '^first-paint ' "$w/stderr" || {
    echo "bench_app.sh: $which did not report its first paint" >&2
    cat "$w/stderr" >&2
    exit 1
  }
done
sleep "$settle"

rss_kib() { awk '/^VmRSS:/{print $2}' "/proc/$1/status"; }
uss_kib() { awk '/^Private_/{s += $2} END{print s}' "/proc/$1/smaps_rollup"; }
# CPU time of the whole process (threads that ended included), in clock ticks.
# "tid switches" for every thread now alive.
thread_switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^Pid:/{t=$2} /^voluntary_ctxt_switches:/{v=$2} /^nonvoluntary_ctxt_switches:/{print t, v + $2}'
}

declare -A rss uss
for which in label app; do
  rss[$which]=$(rss_kib "${pid_of[$which]}")
  uss[$which]=$(uss_kib "${pid_of[$which]}")
done

# Rss and private KiB per mapped file of process $1: "name rss private".
mapping_kib() {
  awk '/^[0-9a-f]+-[0-9a-f]+ /{ n = ($6 == "") ? "[anon]" : $6; sub(/.*\//, "", n); next }
       /^Rss:/{ r[n] += $2 } /^Private_(Clean|Dirty):/{ p[n] += $2 }
       END{ for (n in r) print n, r[n], p[n] }' "/proc/$1/smaps" | sort
}
if [ "${VYRE_BENCH_MEMORY_BREAKDOWN:-0}" = 1 ]; then
  echo "# memory_breakdown NAME RSS_APP RSS_BASELINE PRIVATE_APP PRIVATE_BASELINE (KiB)"
  join -a1 -a2 -e0 -o 0,1.2,2.2,1.3,2.3 \
      <(mapping_kib "${pid_of[app]}") <(mapping_kib "${pid_of[label]}") |
    awk '{print $2 - $3, $0}' | sort -k1,1nr | cut -d' ' -f2- |
    awk '$2 + $3 > 0 {print "memory_breakdown", $0}'
fi

# Idle: $1 names the window; sets idle_cpu[$which] and idle_switches[$which].
declare -A idle_cpu idle_switches
measure_idle() {
  local which p key cpu1 switches
  declare -A first last cpu0
  for which in label app; do
    p=${pid_of[$which]}
    cpu0[$which]=$(cpu_ticks "$p")
    while read -r tid n; do
      first[$which.$tid]=$n
      last[$which.$tid]=$n
    done < <(thread_switches "$p")
  done
  # Sampled every second, so a thread that ends within the window still counts
  # with what it did until its last sample, plus one for waking up to end.
  for _ in $(seq "$idle"); do
    sleep 1
    for which in label app; do
      while read -r tid n; do
        last[$which.$tid]=$n
      done < <(thread_switches "${pid_of[$which]}")
    done
  done
  tick_ms=$(awk -v hz="$(getconf CLK_TCK)" 'BEGIN{print 1000 / hz}')
  for which in label app; do
    p=${pid_of[$which]}
    kill -0 "$p" 2>/dev/null || { echo "bench_app.sh: $which ended during the idle time" >&2; exit 1; }
    cpu1=$(cpu_ticks "$p")
    switches=0
    for key in "${!last[@]}"; do
      [ "${key%%.*}" = "$which" ] || continue
      switches=$((switches + ${last[$key]} - ${first[$key]:-0}))
      [ -d "/proc/$p/task/${key#*.}" ] || switches=$((switches + 1))
    done
    idle_cpu[$which]=$(awk -v t="$((cpu1 - cpu0[$which]))" -v ms="$tick_ms" 'BEGIN{printf "%d", t * ms}')
    idle_switches[$which]=$switches
  done
}

measure_idle
declare -A open_cpu open_switches
for which in label app; do
  open_cpu[$which]=${idle_cpu[$which]}
  open_switches[$which]=${idle_switches[$which]}
done
# The same with the panel (the label's window) closed.
for which in label app; do kill -USR2 "${pid_of[$which]}"; done
sleep 1
measure_idle

echo "rss_app_kib ${rss[app]}"
echo "rss_baseline_kib ${rss[label]}"
awk -v a="${rss[app]}" -v b="${rss[label]}" 'BEGIN{printf "rss_ratio %.2f\n", a/b}'
echo "uss_app_kib ${uss[app]}"
echo "uss_baseline_kib ${uss[label]}"
awk -v a="${uss[app]}" -v b="${uss[label]}" 'BEGIN{printf "uss_ratio %.2f\n", a/b}'
echo "idle_cpu_ms_${idle}s ${open_cpu[app]}"
echo "idle_context_switches_${idle}s ${open_switches[app]}"
echo "idle_cpu_ms_${idle}s_baseline ${open_cpu[label]}"
echo "idle_context_switches_${idle}s_baseline ${open_switches[label]}"
echo "idle_cpu_ms_${idle}s_closed ${idle_cpu[app]}"
echo "idle_context_switches_${idle}s_closed ${idle_switches[app]}"
echo "idle_cpu_ms_${idle}s_closed_baseline ${idle_cpu[label]}"
echo "idle_context_switches_${idle}s_closed_baseline ${idle_switches[label]}"

# --- panel latency -----------------------------------------------------------
# Both programs are still running; their windows are closed. Each open is
# timed inside the program from the delivery of SIGUSR1 to the end of the
# first paint after it; the window is closed again (SIGUSR2) in between.
opens=${VYRE_BENCH_OPENS:-31}
: >"$root/open_app"
: >"$root/open_label"
for i in $(seq "$opens"); do
  for which in label app; do
    w=$(cat "$root/world_$which")
    before=$(grep -c '^open-paint-ms ' "$w/stderr" || true)
    kill -USR1 "${pid_of[$which]}"
    for _ in $(seq 200); do
      [ "$(grep -c '^open-paint-ms ' "$w/stderr" || true)" -gt "$before" ] && break
      sleep 0.01
    done
    grep '^open-paint-ms ' "$w/stderr" | tail -n 1 | awk '{print $2}' >>"$root/open_$which"
    sleep 0.2
    kill -USR2 "${pid_of[$which]}"
    sleep 0.2
  done
done
open_app=$(median <"$root/open_app")
open_label=$(median <"$root/open_label")
echo "panel_open_ms $open_app"
echo "panel_open_baseline_ms $open_label"
awk -v a="$open_app" -v b="$open_label" 'BEGIN{printf "panel_open_ratio %.2f\n", a/b}'
