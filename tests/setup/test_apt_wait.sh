#!/bin/bash
# The set-up waits for a busy package manager instead of failing:
#   1. while another client holds apt's lists lock and dpkg's frontend lock
#      (~20 s, taken with fcntl as apt takes them), `make deps` that must
#      install a missing package waits, says what it waits for, and succeeds;
#   2. two `make deps` started at the same moment both succeed.
# Root (it installs and purges a small package: VYRE_APT_TEST_PACKAGE,
# default hello; left installed if it was installed before).
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
pkg=${VYRE_APT_TEST_PACKAGE:-hello}
hold=${VYRE_APT_TEST_HOLD:-20}
work=$(mktemp -d)
holder=''

fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "-- $*"; }
[ "$(id -u)" = 0 ] || fail "needs root: it installs and purges $pkg"

installed() { dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; }
purge() { bash "$src/scripts/apt.sh" apt-get purge -y -qq "$pkg" >/dev/null; }
was_installed=0
installed && was_installed=1
cleanup() {
    local status=$?
    [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
    if [ "$was_installed" = 0 ] && installed; then purge || echo "WARNING: could not purge $pkg" >&2; fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT

# Only the test's package: whether the build's packages are there does not
# matter here.
setup() { make -s -C "$src" deps PACKAGES= EXTRA_PACKAGES="$pkg" VYRE_GOAL=apt-wait-test; }

# --- 1. the locks held by another client
installed && purge
/usr/bin/python3 - "$hold" >"$work/holder.out" <<'PY' &
import fcntl, os, sys, time
fds = []
for path in ("/var/lib/apt/lists/lock", "/var/lib/dpkg/lock-frontend"):
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o640)
    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    fds.append(fd)
print("locked", flush=True)
time.sleep(float(sys.argv[1]))
PY
holder=$!
for _ in $(seq 100); do grep -q locked "$work/holder.out" 2>/dev/null && break; sleep 0.1; done
grep -q locked "$work/holder.out" || fail "the lock holder did not take the locks"
name=$(cat "/proc/$holder/comm")
t=$SECONDS
setup >"$work/one.log" 2>&1 || { cat "$work/one.log" >&2; fail "set-up failed while another client held the locks"; }
took=$((SECONDS - t))
cat "$work/one.log"
grep -qF "waiting for another package manager ($name, pid $holder) to finish…" "$work/one.log" ||
    fail "the set-up did not say what it waited for"
[ "$(grep -c 'waiting for another package manager' "$work/one.log")" = 1 ] || fail "the wait was announced more than once"
[ "$took" -ge $((hold - 5)) ] || fail "the set-up took ${took} s: it cannot have waited for a ${hold} s lock"
installed || fail "$pkg is not installed after the set-up"
wait "$holder" || true
holder=''
note "waited for the locks and installed $pkg in ${took} s"

# --- 2. two set-ups at the same moment
purge
setup >"$work/a.log" 2>&1 & a=$!
setup >"$work/b.log" 2>&1 & b=$!
sa=0; sb=0
wait "$a" || sa=$?
wait "$b" || sb=$?
cat "$work/a.log" "$work/b.log"
[ "$sa" = 0 ] && [ "$sb" = 0 ] || fail "two set-ups at once: statuses $sa and $sb"
installed || fail "$pkg is not installed after two set-ups at once"
note "two set-ups at once both succeeded"
echo "PASS: set-up waits for a busy package manager"
