# Set-up shared by the benchmark scripts; source it with bash. It brings the
# test scripts' helpers (tests/lib.sh: at_exit, wait_for, start_session_bus…).
#
#   bench_root                 a scratch folder in $root, removed at exit
#                              together with every process listed in $pids
#   new_world                  a fresh folder in $root with the folders of
#                              one isolated run (home, XDG, helper-tool
#                              state, a private runtime folder); prints it
#   set_world_env DIR BUS PORT [NAME=VALUE...]
#                              the environment of a run in world DIR, into the
#                              array `world_env`: session bus address BUS, the
#                              update check sent through a proxy on loopback
#                              PORT, offscreen, plus the extra variables
#   copy_app DIR               a copy of the built app ($app, the program users
#                              start) with the application and its fetch
#                              program in DIR (bin/, libexec/, an empty share/)
#   cpu_ticks PID              CPU time used so far (user + system, in ticks)
#   median                     the median of the numbers on stdin, one per line
#   require_built FILE...      exits, naming the first FILE that is not an
#                              executable of the build

require_built() {
  local f
  for f in "$@"; do
    [ -x "$f" ] || { echo "$(basename "$0"): $f is missing (build the release preset)" >&2; exit 1; }
  done
}

# shellcheck source=../tests/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/lib.sh"

bench_root() {
  root=$(mktemp -d)
  pids=()
  at_exit rm -rf "$root"
  at_exit _bench_stop_all
}
_bench_stop_all() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}

new_world() {
  local w
  w=$(mktemp -d -p "$root")
  mkdir -p "$w/home" "$w/config" "$w/cache" "$w/data" "$w/state" "$w/run"
  chmod 700 "$w/run"
  echo "$w"
}

copy_app() {
  local d=$1 programs
  programs=$(dirname "$app")/../libexec/vyre-runner
  mkdir -p "$d/bin" "$d/share/vyre-runner" "$d/libexec/vyre-runner"
  cp "$app" "$d/bin/vyre-runner"
  cp "$programs/vyre-runner" "$programs/vyre-runner-fetch" "$d/libexec/vyre-runner/"
}

set_world_env() {
  local w=$1 bus=$2 port=$3
  shift 3
  world_env=(PATH=/usr/bin:/bin LANG=C.UTF-8
    HOME="$w/home" XDG_CONFIG_HOME="$w/config" XDG_CACHE_HOME="$w/cache"
    XDG_DATA_HOME="$w/data" XDG_RUNTIME_DIR="$w/run" MOKU_STATE_DIR="$w/state"
    DBUS_SESSION_BUS_ADDRESS="$bus"
    https_proxy="http://127.0.0.1:$port" HTTPS_PROXY="http://127.0.0.1:$port"
    QT_QPA_PLATFORM=offscreen "$@")
}

cpu_ticks() { awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$1/stat"; }

median() {
  sort -g | awk '{v[NR]=$1} END{if(NR%2) print v[(NR+1)/2]; else printf "%.3f\n", (v[NR/2]+v[NR/2+1])/2}'
}
