#!/usr/bin/env bash
# The built program against the simulated accounting application's host: the set-up action
# registers it, the resident program takes the menu events of its items (one audit line each)
# and ends when the company file closes.
set -u
exe=$1
host_exe=$2
. "$3"  # the shared host set-up (app/testing/scripts/host_test_lib.sh)
start_host

out=$("$exe" /action=setup 2>&1); rc=$?
[ "$rc" -eq 0 ] || fail "set-up ended with $rc: $out"
[ -z "$out" ] || fail "set-up showed: $out"

# Nobody listens yet.
[ "$(trigger menu ViewReport)" = 0 ] || fail "an event was taken before the program ran"

"$exe" 2>"$root/err" &
pid=$!
wait_for "$root/err" 'resident, waiting for callbacks' || fail "never resident: $(cat "$root/err")"

[ "$(trigger menu ViewReport)" = 1 ] || fail "ViewReport was not taken"
# Without a page, the window is written out as a person would see it.
wait_for "$root/err" 'UI: window ".* Batch Reports" (ViewReport)' ||
  fail "the window shown was not written out: $(cat "$root/err")"
grep -q '  buttons: .*\[Show File\]' "$root/err" || fail "its buttons: $(cat "$root/err")"
# A subscribed item that needs the set-up: the prompt is shown (and answered).
[ "$(trigger menu ProcessPayment)" = 1 ] || fail "ProcessPayment was not taken"
grep -q 'It appears you have not gone through the setup process' "$root/err" ||
  fail "no set-up prompt: $(cat "$root/err")"
# An item this build does not offer is not delivered.
[ "$(trigger menu ScanCheck)" = 0 ] || fail "ScanCheck reached the program"
[ "$(grep -c 'Logging Started | SUCCESS | Listener' "$logs/padss.txt")" = 2 ] ||
  fail "audit lines: $(cat "$logs/padss.txt")"

# The company file closes: the program ends at once.
[ "$(trigger close)" = 1 ] || fail "the close was not answered"
kj_wait_for kj_ended "$pid" || fail "still running after the company file closed"
wait "$pid"; rc=$?
pid=
[ "$rc" -eq 0 ] || fail "ended with $rc after the company file closed"
echo "ok"
