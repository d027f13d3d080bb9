#!/usr/bin/env bash
# Starts the built program the way a user, a scheduler and COM would, and checks how each start
# ends: the batch switch and the set-up action end the program (no accounting application is
# reachable here, so the batch charges nobody), any other start stays resident until SIGTERM.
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
  "$exe" $args 2>"$root/err" &
  pid=$!
  for _ in $(seq 100); do
    grep -q 'resident, waiting for callbacks' "$root/err" && break
    kill -0 "$pid" 2>/dev/null || fail "start '$args' ended: $(cat "$root/err")"
    sleep 0.1
  done
  grep -q 'resident, waiting for callbacks' "$root/err" || fail "start '$args' never got resident"
  kill -TERM "$pid"
  wait "$pid"; rc=$?
  pid=
  [ "$rc" -eq 0 ] || fail "resident start '$args' ended with $rc after SIGTERM"
done
echo "ok"
