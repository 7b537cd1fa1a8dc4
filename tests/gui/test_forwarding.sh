#!/bin/bash
# Later starts of the real application hand their links to the running one,
# and what each start reports agrees with what the instance does: a start that
# exits 0 had every one of its links activated exactly once, a start that
# exits 1 had none activated, ever. Checked with 50 starts of 10 links at
# once, with starts against a stopped instance (kill -STOP), with a link as
# long as one argument can be, with a start where no display is set, and
# without XDG_RUNTIME_DIR while someone else holds the old fixed folder in /tmp.
#
# The application runs offscreen with its bundled stand-in tool, which logs
# every run to $MOKU_STATE_DIR/runs.jsonl with the SHA-256 of the token.
set -eEuo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR
# shellcheck source=../lib.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../lib.sh"

bin=${VYRE_RUNNER_BIN:?}

work=$(mktemp -d)
app_pid='' squat=''
stop_app() {
    [ -n "$app_pid" ] || return 0
    kill -CONT "$app_pid" 2>/dev/null || true
    kill -TERM "$app_pid" 2>/dev/null || true
    for _ in $(seq 50); do
        alive "$app_pid" || break
        sleep 0.1
    done
    kill -KILL "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=''
}
on_failure() {
    if [ "$exit_status" -ne 0 ] && [ -s "$work/app.log" ]; then
        echo "--- app output:"
        tail -n 30 "$work/app.log"
    fi
    return 0
}
remove_squat() { [ -z "$squat" ] || rmdir "$squat" 2>/dev/null || true; }
# Run last to first: the failure report, the application, the files.
at_exit rm -rf "$work"
at_exit remove_squat
at_exit stop_app
at_exit on_failure

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_STATE_HOME="$work/state-home" MOKU_STATE_DIR="$work/state"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$MOKU_STATE_DIR"
no_update_checks

hash_of() { printf '%s' "$1" | sha256sum | cut -d' ' -f1; }
# How often the token $1 was activated.
activations() { runs | grep -cF "\"sha256:$(hash_of "$1")\"" || true; }
# Whether $2 starts of round $1 have ended.
ended() { [ "$(find "$work" -maxdepth 1 -name "exit-$1-*" | wc -l)" -eq "$2" ]; }
# Whether the token $1 was activated exactly once.
activated_once() { [ "$(activations "$1")" -eq 1 ]; }
link_for() { echo "vyre://activate?token=$1&device=dev-$1&txn=txn-$1"; }

start_app() { # starts the instance; $1: whether to expect the runtime-folder notice
    "$bin" >"$work/app.log" 2>&1 &
    app_pid=$!
    wait_for 30 grep -q '"status"' "$MOKU_STATE_DIR/runs.jsonl" 2>/dev/null ||
        fail "the application did not start: $(cat "$work/app.log")"
    # The start runs the application in its own place: same process, same
    # name. (The run log may be an earlier instance's: wait for the exec.)
    wait_for 30 grep -q libQt6Widgets "/proc/$app_pid/maps" ||
        fail "process $app_pid did not become the application"
    [ "$(cat "/proc/$app_pid/comm")" = vyre-runner ] ||
        fail "the instance runs as $(cat "/proc/$app_pid/comm")"
}

# Waits until the run log has stopped growing for 3 s (up to $1 s in all).
settle() {
    local deadline=$((SECONDS + $1)) last=-1 same=0 now
    while [ "$SECONDS" -lt "$deadline" ]; do
        now=$(runs | wc -l)
        if [ "$now" -eq "$last" ]; then
            same=$((same + 1))
            [ "$same" -ge 30 ] && return 0
        else
            same=0
            last=$now
        fi
        sleep 0.1
    done
    return 1
}

# Each start $i gets 10 tokens "<round>-<i>-<j>"; its exit status lands in
# $work/exit-<round>-<i>.
launch() { # $1 round, $2 start number
    local links=() j
    for j in $(seq 10); do links+=("$(link_for "$1-$2-$j")"); done
    local status=0
    timeout 60 "$bin" "${links[@]}" >"$work/out-$1-$2" 2>&1 || status=$?
    echo "$status" >"$work/exit-$1-$2"
}

# Every start of round $1 (numbers $2..$3): exit 0 and each token activated
# once, or exit 1 and none activated. Prints how many were taken.
check_round() {
    local round=$1 i j status count taken=0
    for i in $(seq "$2" "$3"); do
        status=$(cat "$work/exit-$round-$i")
        for j in $(seq 10); do
            count=$(activations "$round-$i-$j")
            case "$status" in
            0) [ "$count" -eq 1 ] || fail "start $round-$i exited 0 but link $j was activated $count times" ;;
            1) [ "$count" -eq 0 ] || fail "start $round-$i exited 1 but link $j was activated $count times ($(cat "$work/out-$round-$i"))" ;;
            *) fail "start $round-$i exited $status: $(cat "$work/out-$round-$i")" ;;
            esac
        done
        [ "$status" -eq 0 ] && taken=$((taken + 1))
        [ "$status" -ne 1 ] || grep -q 'did not take the links' "$work/out-$round-$i" ||
            fail "start $round-$i exited 1 without saying so: $(cat "$work/out-$round-$i")"
    done
    echo "$taken"
}

export XDG_RUNTIME_DIR="$work/runtime"
install -d -m 0700 "$XDG_RUNTIME_DIR"
start_app
# Nothing of Qt's own complaints in what a user sees in a terminal.
! grep -E '^Q[A-Za-z]+(::[A-Za-z]+)?: ' "$work/app.log" || fail "the start printed Qt warnings (above)"

# --- 50 starts with 10 links each, all at once.
note "50 parallel starts"
for i in $(seq 50); do launch busy "$i" & done
wait_for 120 ended busy 50 || fail "starts did not end"
settle 300 || fail "the run log kept growing"
taken=$(check_round busy 1 50)
note "50 parallel starts: $taken took their links, the others said not"

# --- a start where no display is set (a terminal over ssh, a script): it
# hands its link over without touching any display, and says nothing.
note "a start without a display"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 30 "$bin" "$(link_for no-display)" \
    >"$work/no-display.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the start without a display exited $status: $(cat "$work/no-display.log")"
[ ! -s "$work/no-display.log" ] || fail "the start without a display said: $(cat "$work/no-display.log")"
wait_for 60 activated_once no-display || fail "the link was not activated"
settle 60 || fail "the run log kept growing"
activated_once no-display || fail "the link was activated $(activations no-display) times"
version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin" --version) ||
    fail "--version without a display failed"
[[ "$version" =~ ^vyre-runner\ [0-9.]+\ \(build\ [^\)]+\)$ ]] || fail "--version printed: $version"

# --- a stopped instance: starts during the stop time out and must never be
# acted on; starts whose wait overlaps the resumption may go either way.
note "starts against a stopped instance"
kill -STOP "$app_pid"
# A start that hands links over loads no Qt library at all (nor anything of
# the user interface): bin/vyre-runner hands them over itself. Looked at
# while it waits for the stopped instance, once it has hidden its link (its
# own code runs: everything it links is loaded), and still the start program
# (not the application run in its place).
"$bin" "$(link_for maps)" >/dev/null 2>&1 &
probe=$!
link_hidden() { ! tr '\0' '\n' <"/proc/$probe/cmdline" | grep -q token=maps; }
wait_for 10 link_hidden || fail "the forwarding start did not get to hide its link"
probe_exe=$(readlink "/proc/$probe/exe")
[ "$probe_exe" = "$(readlink -f "$bin")" ] || fail "the forwarding start runs $probe_exe"
if grep -E 'libQt6|libicu' "/proc/$probe/maps" >"$work/probe-maps"; then
    fail "a forwarding start loaded: $(awk '{print $NF}' "$work/probe-maps" | sort -u | xargs)"
fi
wait "$probe" || true
# Nor does the program file link any.
if ldd "$bin" | grep -E 'libQt6' >"$work/start-libs"; then
    fail "the start program links $(awk '{print $1}' "$work/start-libs" | xargs)"
fi
for i in $(seq 5); do launch stopped "$i" & done
wait_for 30 ended stopped 5 || fail "starts did not end"
for i in $(seq 6 10); do launch stopped "$i" & done
sleep 1
kill -CONT "$app_pid"
wait_for 30 ended stopped 10 || fail "starts did not end"
settle 120 || fail "the run log kept growing"
for i in $(seq 5); do
    [ "$(cat "$work/exit-stopped-$i")" -eq 1 ] || fail "start $i against the stopped instance exited $(cat "$work/exit-stopped-$i")"
done
taken=$(check_round stopped 1 10)
note "stopped instance: the 5 starts during the stop said not taken and were not acted on; $taken of the 5 around the resumption took their links"

# --- the longest link a command line can carry goes over.
note "a 128 KiB link"
# One argument holds up to 128 KiB including its terminating zero byte.
long_token=$(head -c $((128 * 1024 - 1 - 37)) /dev/zero | tr '\0' 'L')
long_link="vyre://activate?token=$long_token&device=d&txn=t"
[ ${#long_link} -eq $((128 * 1024 - 1)) ] || fail "the long link is ${#long_link} bytes"
status=0
timeout 60 "$bin" "$long_link" >"$work/long.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the long link's start exited $status: $(cat "$work/long.log")"
wait_for 60 activated_once "$long_token" || fail "the long link was not activated"
stop_app

# --- without XDG_RUNTIME_DIR, while another user holds /tmp/vyre-runner-<uid>.
unset XDG_RUNTIME_DIR
uid=$(id -u)
if [ "$uid" -eq 0 ] && [ ! -e "/tmp/vyre-runner-$uid" ]; then
    squat=/tmp/vyre-runner-$uid
    install -d -m 0700 -o nobody "$squat"
    note "$squat made by nobody"
fi
start_app
wait_for 10 grep -qF "$XDG_CACHE_HOME/vyre-runner/run" "$work/app.log" ||
    fail "the instance did not say which folder it uses: $(cat "$work/app.log")"
status=0
timeout 30 "$bin" "$(link_for no-runtime-dir)" >"$work/later.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the later start exited $status: $(cat "$work/later.log")"
grep -qF "$XDG_CACHE_HOME/vyre-runner/run" "$work/later.log" ||
    fail "the later start did not say which folder it uses: $(cat "$work/later.log")"
wait_for 60 activated_once no-runtime-dir || fail "the link was not activated"
[ "$(stat -c '%a %U' "$XDG_CACHE_HOME/vyre-runner/run")" = "700 $(id -un)" ] ||
    fail "the runtime folder is not private: $(stat -c '%a %U' "$XDG_CACHE_HOME/vyre-runner/run")"
stop_app
echo "PASS"
