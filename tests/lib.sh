# Process helpers shared by the test scripts; source it with bash:
#   source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
#
#   fail MESSAGE...            print "FAIL: MESSAGE" (or "$fail_prefix: MESSAGE")
#                              on stderr and end the script with status 1
#   note MESSAGE...            print a progress line with the seconds elapsed
#   require_tools HINT TOOL... fail unless every TOOL is on PATH; HINT names
#                              the packages that provide them
#   alive PID                  whether the process runs (a zombie counts as ended)
#   wait_for SECONDS CMD...    run CMD every 0.1 s until it succeeds; status 1
#                              when SECONDS pass first (never exits the script)
#   stop_process PID [SECONDS] end a process: TERM, up to SECONDS (default 3)
#                              for it to go, then KILL; reaps it when it is a
#                              child of this shell. An empty PID does nothing
#   children_of PID            the direct children of PID, one per line
#   at_exit CMD...             run CMD when the script ends, however it ends;
#                              the last registered runs first, and the
#                              script's exit status is kept (and readable
#                              there as $exit_status)
#
# Nothing here changes shell options or traps other than the EXIT trap that
# at_exit sets up.

fail_prefix=${fail_prefix:-FAIL}

fail() {
    echo "$fail_prefix: $*" >&2
    exit 1
}

note() { echo "-- [${SECONDS}s] $*"; }

require_tools() {
    local hint=$1 tool
    shift
    for tool in "$@"; do
        command -v "$tool" >/dev/null || fail "$tool is needed ($hint)"
    done
}

alive() {
    local stat
    [ -n "${1-}" ] || return 1
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) } # after "PID (COMM) "; COMM may hold spaces and parentheses
    [ "${stat%% *}" != Z ]
}

wait_for() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

stop_process() {
    local pid=${1-} seconds=${2:-3} i
    [ -n "$pid" ] || return 0
    if alive "$pid"; then
        kill -TERM "$pid" 2>/dev/null || true
        for ((i = 0; i < seconds * 10; i++)); do
            alive "$pid" || break
            sleep 0.1
        done
        alive "$pid" && kill -KILL "$pid" 2>/dev/null
    fi
    wait "$pid" 2>/dev/null || true
}

children_of() {
    local parent=$1 stat line fields
    for stat in /proc/[0-9]*/stat; do
        read -r line <"$stat" 2>/dev/null || continue
        read -r -a fields <<<"${line##*) }" # STATE PPID ...
        [ "${fields[1]-}" = "$parent" ] && { stat=${stat#/proc/}; echo "${stat%/stat}"; }
    done
    return 0
}

_at_exit_commands=()
_run_at_exit() {
    local status=$? i
    exit_status=$status
    for ((i = ${#_at_exit_commands[@]} - 1; i >= 0; i--)); do
        eval "${_at_exit_commands[i]}" || true
    done
    exit "$status"
}
at_exit() {
    [ ${#_at_exit_commands[@]} -gt 0 ] || trap _run_at_exit EXIT
    _at_exit_commands+=("$(printf '%q ' "$@")")
}
