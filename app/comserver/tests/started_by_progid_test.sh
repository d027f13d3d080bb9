#!/usr/bin/env bash
# The accounting application starts the program by its listener's ProgID: registered with
# /regserver and set up, the program is not running when a menu item is picked; the simulated
# application starts it, the started program takes the event, and the company-file close ends it.
set -u
exe=$1
host_exe=$2
. "$3"  # the shared host set-up (app/testing/scripts/host_test_lib.sh)
children() { ps -o pid= --ppid "$host_pid" | wc -l; }
none_started() { [ "$(children)" = 0 ]; }
start_host

"$exe" /regserver || fail "/regserver failed"
out=$("$exe" /action=setup 2>&1) || fail "set-up failed: $out"
[ "$(children)" = 0 ] || fail "a program runs before any menu pick"

# No program runs: the pick starts it by its ProgID and it takes the event.
[ "$(trigger menu ViewReport)" = 1 ] || fail "ViewReport was not taken: $(cat "$root/host.out")"
grep -q 'resident, waiting for callbacks' "$root/host.out" || fail "the program was not started"
[ "$(children)" = 1 ] || fail "expected one started program"
# It stays: the next pick goes to the same program.
[ "$(trigger menu ViewReport)" = 1 ] || fail "the second pick was not taken"
[ "$(grep -c 'resident, waiting for callbacks' "$root/host.out")" = 1 ] || fail "started twice"

# The company file closes: the started program ends (and the host reaps it).
[ "$(trigger close)" = 1 ] || fail "the close was not answered"
kj_wait_for none_started || fail "the started program still runs after the close"

# Unregistered, nothing is started any more.
"$exe" /unregserver || fail "/unregserver failed"
[ "$(trigger menu ViewReport)" = 0 ] || fail "an unregistered program was started"
echo "ok"
