#!/usr/bin/env bash
# scripts/check-clang-syntax on a small tree of its own: a source clang refuses (and g++ takes)
# fails the check by name; what clang accepted is not parsed again until a file it read changes,
# a header included; a build without its compile_commands.json fails loudly.
set -euo pipefail
check="$(cd "$(dirname "$0")/.." && pwd)/check-clang-syntax"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$work/src/include" "$work/build"
cat >"$work/src/include/pair.h" <<'SRC'
#include <utility>
inline std::pair<int, int> Two() { return {1, 2}; }
SRC
cat >"$work/src/a.cpp" <<'SRC'
#include "pair.h"
int A() { return Two().first; }
SRC
# A lambda that captures a structured binding: g++ takes it, clang 14 does not.
cat >"$work/src/b.cpp" <<'SRC'
#include "pair.h"
int B() {
  const auto [x, y] = Two();
  return [&] { return x + y; }();
}
SRC
entry() {
  printf '{"directory": "%s", "file": "%s", "command": "/usr/bin/c++ -I%s -g1 -fPIC -Wall -Wextra -Werror -fno-gnu-unique -fsanitize=address,undefined -std=c++20 -o %s.o -c %s"}' \
    "$work/build" "$work/src/$1" "$work/src/include" "$1" "$work/src/$1"
}
echo "[$(entry a.cpp), $(entry b.cpp)]" >"$work/build/compile_commands.json"
run() { "$check" "$work/build" --jobs 2 --cache "$work/cache" --source-dir "$work/src" >"$work/out" 2>&1; }

if run; then fail "a source clang refuses passed"; fi
grep -q "clang refuses b.cpp" "$work/out" || fail "the refused source is not named: $(cat "$work/out")"
grep -q "local binding 'x'" "$work/out" || fail "clang's message is not shown"
grep -q "2 sources, 0 unchanged since clang accepted them, 1 parsed, 1 refused" "$work/out" ||
  fail "summary: $(tail -n 1 "$work/out")"

# Mended: it passes, and the refused source was not remembered.
sed -i 's/return \[&\] {/return [\&, x = x, y = y] {/' "$work/src/b.cpp"
run || fail "the mended tree fails: $(cat "$work/out")"
grep -q "2 sources, 1 unchanged since clang accepted them, 1 parsed, 0 refused" "$work/out" ||
  fail "summary: $(tail -n 1 "$work/out")"
run || fail "a second run fails"
grep -q "2 unchanged since clang accepted them, 0 parsed" "$work/out" ||
  fail "unchanged sources parsed again: $(tail -n 1 "$work/out")"

# A header that changes brings back every source that read it.
echo "constexpr int kBroken = ;" >>"$work/src/include/pair.h"
if run; then fail "a broken header passed on what was remembered"; fi
grep -q "0 unchanged since clang accepted them, 0 parsed, 2 refused" "$work/out" ||
  fail "summary: $(tail -n 1 "$work/out")"

# Past its budget a run starts no source: it says how many are left, and fails on nothing.
"$check" "$work/build" --budget 0 --cache "$work/cache" --source-dir "$work/src" >"$work/out" 2>&1 ||
  fail "a run out of budget failed: $(cat "$work/out")"
grep -q "0 parsed, 0 refused, .*; 2 left unchecked for the next run (budget 0 s)" "$work/out" ||
  fail "summary: $(tail -n 1 "$work/out")"

# A source whose include is missing stops clang at once, with no dependency file left behind:
# the source is named, not a traceback.
sed -i '$d' "$work/src/include/pair.h"
echo '#include "missing.h"' >"$work/src/c.cpp"
echo "[$(entry a.cpp), $(entry c.cpp)]" >"$work/build/compile_commands.json"
if run; then fail "a source with a missing include passed"; fi
grep -q "clang refuses c.cpp" "$work/out" || fail "the source is not named: $(cat "$work/out")"
grep -q "missing.h" "$work/out" || fail "clang's message is not shown: $(cat "$work/out")"
if grep -q "Traceback" "$work/out"; then fail "the check died: $(cat "$work/out")"; fi

# A build folder without its list of sources fails loudly.
if "$check" "$work" --cache "$work/cache" >"$work/out" 2>&1; then fail "no compile_commands.json passed"; fi
grep -q "cannot read" "$work/out" || fail "no reason given: $(cat "$work/out")"
echo "check_clang_syntax_test: passed"
