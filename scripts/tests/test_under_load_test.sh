#!/usr/bin/env bash
# scripts/test-under-load on a small ctest folder of its own: a failing test is named with the
# end of its output, a passing selection passes, the last line counts runs and failures, and the
# busy loops it starts are gone afterwards, also when it is ended in the middle of a run; -P
# chooses the tests of a program by its file name.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
. "$top/scripts/testing/wait_for.sh"
script=$top/scripts/test-under-load
work=$(mktemp -d)
bg=
trap '[ -n "$bg" ] && kill "$bg" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/build"
cat >"$work/build/CTestTestfile.cmake" <<CT
add_test(Good.Passes "/bin/sh" "-c" "echo fine")
add_test(Bad.Fails "/bin/sh" "-c" "echo setting up; echo expected 2 data events, saw 1; exit 1")
set_tests_properties(Bad.Fails PROPERTIES LABELS bad)
add_test(Slow.Waits "/bin/sh" "-c" "echo \\$\\$ >$work/started; while [ ! -e $work/go ]; do sleep 0.05; done")
set_tests_properties(Slow.Waits PROPERTIES LABELS slow TIMEOUT 120)
add_test(Prog.First "$work/prog-fails.sh")
add_test(Prog.Second "$work/prog-fails.sh")
CT
printf '#!/bin/sh\necho "the program said no"\nexit 1\n' >"$work/prog-fails.sh"
chmod +x "$work/prog-fails.sh"

# The busy loops' ids from the script's first line; none of them may be left.
loops_of() { sed -n '1s/.*busy loops (\([0-9 ]*\)).*/\1/p' "$1"; }
loops_gone() {
  local pid
  for pid in $(loops_of "$1"); do kill -0 "$pid" 2>/dev/null && return 1; done
  return 0
}

status=0
"$script" -L bad -E 'Slow|Prog' -n 2 -m 3 -j 2 "$work/build" >"$work/bad.out" 2>&1 || status=$?
[ "$status" = 1 ] || fail "a failing test gave status $status: $(cat "$work/bad.out")"
[ "$(loops_of "$work/bad.out" | wc -w)" = 3 ] || fail "not 3 loops: $(head -1 "$work/bad.out")"
kj_wait_for loops_gone "$work/bad.out" || fail "busy loops left after a run: $(head -1 "$work/bad.out")"
[ "$(grep -c '^--- run [12]: Bad.Fails (Failed)' "$work/bad.out")" = 2 ] || fail "the failure not named in each run: $(cat "$work/bad.out")"
[ "$(grep -c '^expected 2 data events, saw 1$' "$work/bad.out")" = 2 ] || fail "the failure's message not printed: $(cat "$work/bad.out")"
grep -q 'Good.Passes' "$work/bad.out" && fail "a test outside the label ran or was named"
tail -n 1 "$work/bad.out" | grep -q '^test-under-load: 2 run(s), 2 failure(s) in 2 run(s), beside 3 busy loops; load lowest [0-9.]*, mean' ||
  fail "last line: $(tail -n 1 "$work/bad.out")"

"$script" -R 'Good' -m 2 "$work/build" >"$work/good.out" 2>&1 || fail "a passing test failed: $(cat "$work/good.out")"
tail -n 1 "$work/good.out" | grep -q '^test-under-load: 1 run(s), 0 failure(s) in 0 run(s), beside 2 busy loops' ||
  fail "last line: $(tail -n 1 "$work/good.out")"
kj_wait_for loops_gone "$work/good.out" || fail "busy loops left after a passing run"

status=0
"$script" -R 'NoSuchTest' -m 1 "$work/build" >"$work/none.out" 2>&1 || status=$?
[ "$status" = 2 ] || fail "a selection of no test gave status $status"

# The tests of a program, chosen by its file name.
status=0
"$script" -P 'prog-fails' -m 1 "$work/build" >"$work/prog.out" 2>&1 || status=$?
[ "$status" = 1 ] || fail "the program's failing tests gave status $status: $(cat "$work/prog.out")"
[ "$(grep -c '^--- run 1: Prog\.\(First\|Second\) (Failed)' "$work/prog.out")" = 2 ] ||
  fail "the program's tests not named: $(cat "$work/prog.out")"
grep -q 'Good.Passes\|Bad.Fails' "$work/prog.out" && fail "a test of another program ran"
status=0
"$script" -P 'no-such-program' -m 1 "$work/build" >"$work/noprog.out" 2>&1 || status=$?
[ "$status" = 2 ] || fail "a program matching nothing gave status $status"

# Ended while a test runs: the loops and the test go with it.
"$script" -L slow -m 2 "$work/build" >"$work/ended.out" 2>&1 &
bg=$!
kj_wait_for test -s "$work/started" || fail "the slow test never started: $(cat "$work/ended.out")"
kill -TERM "$bg"
kj_wait_for kj_ended "$bg" || fail "the script kept running after SIGTERM: $(cat "$work/ended.out")"
status=0
wait "$bg" || status=$?
bg=
[ "$status" = 143 ] || fail "ended with $status: $(cat "$work/ended.out")"
kj_wait_for loops_gone "$work/ended.out" || fail "busy loops left after SIGTERM: $(head -1 "$work/ended.out")"
kj_wait_for kj_ended "$(cat "$work/started")" || fail "the running test was left behind"
echo ok
