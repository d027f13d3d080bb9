#!/usr/bin/env bash
# scripts/testing/wait_for.sh, the script tests' one wait: it sees what another process does,
# gives up only at its hang guard, and the guard is the C++ tests' kHangGuard.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
. "$top/scripts/testing/wait_for.sh"
work=$(mktemp -d)
writer=
trap '[ -n "$writer" ] && kill "$writer" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The same bound as the C++ tests'.
guard=$(sed -n 's/.*kHangGuard{\([0-9]*\) \* kSlowBuildFactor}.*/\1/p' \
  "$top/platform/win/include/platform/win/testing/wait_for.h")
[ -n "$guard" ] || fail "no kHangGuard in wait_for.h"
[ "$guard" = "$kj_hang_guard_seconds" ] || fail "the script guard $kj_hang_guard_seconds s, the C++ one $guard s"

# A line another process writes after a while, and that process's end.
(sleep 0.5; echo "ready at last" >"$work/out") &
writer=$!
kj_file_has "$work/out" '^ready' && fail "seen before it was written"
kj_wait_for kj_file_has "$work/out" '^ready' || fail "the line written was not seen"
kj_wait_for kj_ended "$writer" || fail "the writer's end was not seen"
wait "$writer"
writer=
kj_ended $$ && fail "this shell counted as ended"

# What never happens: the wait gives up at the guard, with the command's own status.
kj_hang_guard_seconds=1
start=$SECONDS
if kj_wait_for kj_file_has "$work/out" '^never'; then fail "a line never written was seen"; fi
((SECONDS - start >= 1)) || fail "gave up before its guard"
status=0
kj_wait_for sh -c 'exit 3' || status=$?
[ "$status" = 3 ] || fail "the command's status was $status, not 3"
echo ok
