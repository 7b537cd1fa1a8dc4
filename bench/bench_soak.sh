#!/bin/bash
# One tray process used for a long time: does it keep its size?
#
#   soak_rss_growth_kib   VmRSS after the whole soak - VmRSS after the warm-up
#   soak_threads_growth   threads, same difference
#   soak_fds_growth       open file descriptors, same difference
#
# The soak: 2,000 cycles of Refresh (the launch steps again: helper-tool
# status and key probes, login-item status, update check) and opening and
# closing the panel, with a pairing link forwarded by a later start every
# fourth cycle (500 links: each runs activate, register and status). The
# first 100 cycles are the warm-up. Each measurement comes after settling:
# no CPU used for a second, then 5 s more, so idle pool threads (1 s expiry)
# have ended as they do in use.
#
# The helper tool is a stand-in answering at once; the update check goes
# through a loopback proxy that answers every request at once (bench_answer_server).
# Refresh, open and close are driven by signals (src/app/bench/BenchControl.h).
# Every open must paint: the soak fails when one does not within 30 s, and
# when a forwarded link is not taken.
#
# Usage: bench_soak.sh BUILD_DIR. Environment: VYRE_BENCH_SOAK_CYCLES (2000),
# VYRE_BENCH_SOAK_WARMUP (100), VYRE_BENCH_SOAK_SETTLE_SECONDS (5).
set -euo pipefail

build=${1:-build/release}
app=$build/bin/vyre-runner
server=$build/bench/bench_answer_server
cycles=${VYRE_BENCH_SOAK_CYCLES:-2000}
warmup=${VYRE_BENCH_SOAK_WARMUP:-100}
settle=${VYRE_BENCH_SOAK_SETTLE_SECONDS:-5}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_built "$app" "$server"

bench_root

"$server" >"$root/port" &
pids+=($!)
for _ in $(seq 100); do [ -s "$root/port" ] && break; sleep 0.02; done
port=$(cat "$root/port")

w=$(new_world)
copy_app "$w/app"
cat >"$w/app/share/vyre-runner/moku-mcp" <<'TOOL'
#!/bin/sh
case "$1" in
  status) echo "paired (stand-in)" ;;
  *) echo ok ;;
esac
TOOL
chmod +x "$w/app/share/vyre-runner/moku-mcp"
set_world_env "$w" unix:path=/nonexistent "$port" \
  VYRE_RUNNER_BENCH_SIGNALS=1 VYRE_RUNNER_REPORT_FIRST_PAINT=1

env -i "${world_env[@]}" "$w/app/bin/vyre-runner" >/dev/null 2>"$w/stderr" &
p=$!
pids+=("$p")

settle_down() {
  local before after
  before=$(cpu_ticks "$p")
  for _ in $(seq 300); do
    sleep 1
    after=$(cpu_ticks "$p")
    [ "$after" = "$before" ] && break
    before=$after
  done
  sleep "$settle"
}
sample() {
  echo "$(awk '/^VmRSS:/{print $2}' "/proc/$p/status") $(ls "/proc/$p/task" | wc -l) $(ls "/proc/$p/fd" | wc -l)"
}
opens() { grep -c '^open-paint-ms ' "$w/stderr" || true; }
fail() {
  echo "bench_soak.sh: $*" >&2
  tail -n 20 "$w/stderr" >&2
  exit 1
}

# Without a tray host the panel opens by itself at start: an open of an open
# panel paints nothing, so the soak starts with the panel closed.
for _ in $(seq 3000); do grep -q '^first-paint ' "$w/stderr" && break; sleep 0.01; done
grep -q '^first-paint ' "$w/stderr" || fail "the panel was not painted at start"
# Signals that wait together are delivered lowest number first: a close
# (SIGUSR2) still waiting when the next open (SIGUSR1) is sent would follow it,
# and that open would never be painted. So each signal is sent once the one
# before has been taken.
taken() {
  local key value
  while read -r key value; do
    [ "$key" = ShdPnd: ] || continue
    [ "$value" = 0000000000000000 ]
    return
  done <"/proc/$p/status"
  return 1
}
signal() {
  kill -"$1" "$p"
  for _ in $(seq 3000); do taken && return; sleep 0.01; done
  fail "SIG$1 was not taken"
}
signal USR2
for i in $(seq "$cycles"); do
  signal URG
  signal USR1
  for _ in $(seq 6000); do [ "$(opens)" -ge "$i" ] && break; sleep 0.005; done
  [ "$(opens)" -ge "$i" ] || fail "open $i was not painted"
  signal USR2
  if [ $((i % 4)) -eq 0 ]; then
    env -i "${world_env[@]}" "$w/app/bin/vyre-runner" \
      "vyre://activate?token=T$i&device=D$i&txn=X$i" >/dev/null 2>&1 ||
      fail "link $((i / 4)) was not forwarded"
  fi
  if [ "$i" -eq "$warmup" ]; then
    settle_down
    read -r rss0 threads0 fds0 < <(sample)
  fi
done
settle_down
read -r rss1 threads1 fds1 < <(sample)
kill -0 "$p" 2>/dev/null || fail "the app ended during the soak"
[ "$(opens)" -eq "$cycles" ] || fail "$(opens) paints for $cycles opens"

echo "soak_rss_growth_kib $((rss1 - rss0))"
echo "soak_threads_growth $((threads1 - threads0))"
echo "soak_fds_growth $((fds1 - fds0))"
echo "soak_rss_after_warmup_kib $rss0"
echo "soak_threads $threads1"
echo "soak_fds $fds1"
