#!/usr/bin/env bash
# Starts the built program the way a user, a scheduler and COM would, and checks how each start
# ends when no accounting application is reachable: the batch switch and the set-up action end
# the program (the batch charges nobody), and any other start, which would stay resident for the
# application's callbacks, ends with 2 because nothing could ever call it back.
set -u
exe=$1
root=$(mktemp -d)
export KJ_DATA_ROOT=$root
export KJ_TESSARO_SOCKET_DIR=$root/no-application
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$root"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

out=$("$exe" /kjfn=AcmeTools '/acct="Operating Checking"' /pref=cc 2>&1); rc=$?
[ "$rc" -eq 1 ] || fail "batch start ended with $rc"
grep -q 'RunUnattendedBatch: the accounting application could not be reached' <<<"$out" ||
  fail "batch start said: $out"

out=$("$exe" /action=setup 2>&1); rc=$?
[ "$rc" -eq 1 ] || fail "set-up start ended with $rc"
grep -q "Encountered error subscribing: cannot reach the accounting application" <<<"$out" ||
  fail "set-up start said: $out"
grep -q "Run-time error '" <<<"$out" || fail "set-up start said: $out"

for args in "" "/action=Setup" "/pref=cc"; do
  # shellcheck disable=SC2086
  out=$(timeout 120 "$exe" $args 2>&1); rc=$?
  [ "$rc" -eq 2 ] || fail "start '$args' ended with $rc: $out"
  grep -q 'without the accounting application nothing can reach this program; it ends.' <<<"$out" ||
    fail "start '$args' said: $out"
  grep -q 'resident, waiting for callbacks' <<<"$out" && fail "start '$args' went resident: $out"
done
echo "ok"
