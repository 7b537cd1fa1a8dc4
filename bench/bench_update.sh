#!/bin/bash
# The update check against hostile servers, with the real checker and fetch
# program (bench_update_check) over plain HTTP on loopback:
#
#   update_fetch_peak_rss_kib  the larger peak resident memory of the checking
#                              process and of the fetch program, against a
#                              server that answers with a 512 MiB body
#   update_drip_settle_s       seconds until the check has settled, against a
#                              server that sends one byte every 8 s (the idle
#                              timeout never fires); 120 means it never did
# plus the two memory figures behind the first (_app, _fetch) and the status
# lines the checks ended with (as comments).
#
# Usage: bench_update.sh BUILD_DIR. Environment: VYRE_BENCH_MANIFEST_MIB (512).
set -euo pipefail

build=${1:-build/release}
check=$build/bench/bench_update_check
server=$build/bench/bench_manifest_server
fetch=$build/libexec/vyre-runner/vyre-runner-fetch
mib=${VYRE_BENCH_MANIFEST_MIB:-512}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_built "$check" "$server" "$fetch"

bench_root

# Starts the server in mode $1 with $2; sets port.
serve() {
  "$server" "$1" "$2" >"$root/port-$1" &
  pids+=($!)
  for _ in $(seq 50); do
    [ -s "$root/port-$1" ] && break
    sleep 0.1
  done
  port=$(head -n1 "$root/port-$1")
  [ -n "$port" ] || { echo "bench_update.sh: the $1 server did not start" >&2; exit 1; }
}
field() { sed -n "s/^$1 //p" "$2"; }

serve big "$mib"
env -i PATH=/usr/bin:/bin HOME="$root" "$check" "http://127.0.0.1:$port/runner.json" "$fetch" 120 \
  >"$root/big.out"
app_kib=$(field peak-rss-kib-app "$root/big.out")
fetch_kib=$(field peak-rss-kib-fetch "$root/big.out")
echo "# update_fetch_status $(field status "$root/big.out")"
echo "update_fetch_peak_rss_kib $((app_kib > fetch_kib ? app_kib : fetch_kib))"
echo "update_fetch_peak_rss_kib_app $app_kib"
echo "update_fetch_peak_rss_kib_fetch $fetch_kib"

serve drip 8
env -i PATH=/usr/bin:/bin HOME="$root" "$check" "http://127.0.0.1:$port/runner.json" "$fetch" 120 \
  >"$root/drip.out"
echo "# update_drip_status $(field status "$root/drip.out")"
echo "update_drip_settle_s $(field settle-s "$root/drip.out")"
