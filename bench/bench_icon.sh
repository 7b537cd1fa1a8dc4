#!/bin/bash
# The icon first, against the smallest Qt tray application
# (bench/minimal_tray.cpp: a QSystemTrayIcon with a one-entry menu), measured
# in this run:
#
#   icon_ready_ratio      median time from exec to the moment a tray host has
#                         the answer to its first property request of the
#                         icon, for what users start (bin/vyre-runner, which
#                         runs the application in its place) / the same for
#                         the minimal tray application
#   icon_ready_app_ratio  the same for the application started directly
#                         (libexec/vyre-runner/vyre-runner): what the start
#                         program costs is the gap between the two
# plus the absolute values behind them (icon_ready_ms, icon_ready_app_ms,
# icon_ready_baseline_ms).
#
# One Xvfb session and one private session bus for every run; on it a tray
# host (bench/tray_host.cpp) that asks a registering item for its properties
# at once and stamps the arrival of the answer (CLOCK_MONOTONIC, as
# bench_exec_stamp stamps the exec). The runs alternate between the two
# programs, each app run in an isolated world of its own (lib.sh), and each
# program is ended once its icon is ready.
#
# Usage: bench_icon.sh BUILD_DIR. Environment: VYRE_BENCH_ICON_RUNS (15).
set -euo pipefail

build=${1:-build/release}
app=$build/bin/vyre-runner
direct=$build/libexec/vyre-runner/vyre-runner
tray=$build/bench/bench_minimal_tray
host=$build/bench/bench_tray_host
stamp=$build/bench/bench_exec_stamp
runs=${VYRE_BENCH_ICON_RUNS:-15}

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_built "$app" "$direct" "$tray" "$host" "$stamp"
require_tools "packages xvfb, dbus-daemon" Xvfb dbus-daemon

bench_root

# One X server and one private session bus for every run.
start_xvfb "$root"
pids+=("$xvfb_pid")
start_session_bus "$root"
pids+=("$bus_pid")
DBUS_SESSION_BUS_ADDRESS="$bus_address" "$host" >"$root/host.log" 2>"$root/host.err" &
pids+=($!)
for _ in $(seq 100); do grep -q '^ready' "$root/host.log" && break; sleep 0.05; done
grep -q '^ready' "$root/host.log" || { echo "bench_icon.sh: the tray host did not start" >&2; exit 1; }

: >"$root/ms_app" ; : >"$root/ms_direct" ; : >"$root/ms_tray"
for i in $(seq "$runs"); do
  for which in tray app direct; do
    case $which in app) program=$app ;; direct) program=$direct ;; *) program=$tray ;; esac
    w=$(new_world)
    set_world_env "$w" "$bus_address" 9 QT_QPA_PLATFORM=xcb DISPLAY="$DISPLAY"
    before=$(grep -c '^icon-ready ' "$root/host.log" || true)
    env -i "${world_env[@]}" "$stamp" "$program" >/dev/null 2>"$w/stderr" &
    p=$!
    for _ in $(seq 600); do
      [ "$(grep -c '^icon-ready ' "$root/host.log" || true)" -gt "$before" ] && break
      sleep 0.05
    done
    ready=$(grep '^icon-ready ' "$root/host.log" | sed -n "$((before + 1))p" | awk '{print $2}')
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
    [ -n "$ready" ] || {
      echo "bench_icon.sh: $which run $i: the host never had the icon" >&2
      cat "$w/stderr" "$root/host.err" >&2
      exit 1
    }
    awk -v r="$ready" '/^exec /{printf "%.3f\n", (r - $2) / 1e6}' "$w/stderr" >>"$root/ms_$which"
    # Helper-tool runs the app started may still be ending.
    sleep 0.3
  done
done
app_ms=$(median <"$root/ms_app")
direct_ms=$(median <"$root/ms_direct")
tray_ms=$(median <"$root/ms_tray")
echo "icon_ready_ms $app_ms"
echo "icon_ready_app_ms $direct_ms"
echo "icon_ready_baseline_ms $tray_ms"
awk -v a="$app_ms" -v b="$tray_ms" 'BEGIN{printf "icon_ready_ratio %.2f\n", a/b}'
awk -v a="$direct_ms" -v b="$tray_ms" 'BEGIN{printf "icon_ready_app_ratio %.2f\n", a/b}'
