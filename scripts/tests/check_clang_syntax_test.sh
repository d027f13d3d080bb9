#!/usr/bin/env bash
# scripts/check-clang-syntax on a small tree of its own (a git work tree with a main branch and a
# ninja build): a source clang refuses (and g++ takes) fails the check by name, and so does a
# warning clang gives where g++ gives none; what clang accepted is not parsed again until a file
# it read changes, a header included; the change under test (its commits against main, anything
# not committed) and every source reading a header it touches are parsed first, and one of them
# left unparsed when the budget runs out fails the run, where the others are left for the next
# run; a build without its compile_commands.json fails loudly. On a CMake build, a source whose
# compile command differs from the base's build (a define set in a CMakeLists.txt) and every
# reader of a file the configure generates differently (a configure_file template) are the
# change's too.
set -euo pipefail
check="$(cd "$(dirname "$0")/.." && pwd)/check-clang-syntax"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
src="$work/src"
mkdir -p "$src/include" "$work/build"
cat >"$src/include/pair.h" <<'SRC'
#include <utility>
inline std::pair<int, int> Two() { return {1, 2}; }
SRC
cat >"$src/a.cpp" <<'SRC'
#include "pair.h"
int A() { return Two().first; }
SRC
# A lambda that captures a structured binding: g++ takes it, clang 14 does not.
cat >"$src/b.cpp" <<'SRC'
#include "pair.h"
int B() {
  const auto [x, y] = Two();
  return [&] { return x + y; }();
}
SRC
command_of() {
  printf '/usr/bin/c++ -I%s -g1 -fPIC -Wall -Wextra -Werror -fno-gnu-unique -fsanitize=address,undefined -std=c++20 -o %s.o -c %s' \
    "$src/include" "$1" "$src/$1"
}
entry() {
  printf '{"directory": "%s", "file": "%s", "command": "%s"}' "$work/build" "$src/$1" "$(command_of "$1")"
}
db() {
  local sep="" e
  { printf '['; for e in "$@"; do printf '%s%s' "$sep" "$(entry "$e")"; sep=", "; done; printf ']'; } \
    >"$work/build/compile_commands.json"
}
git_src() { git -C "$src" -c user.name=t -c user.email=t@t -c commit.gpgsign=false "$@" >/dev/null; }
git_src init -q -b main
git_src add -A
git_src commit -q -m base
db a.cpp b.cpp
run() { "$check" "$work/build" --jobs 2 --cache "$work/cache" --source-dir "$src" "$@" >"$work/out" 2>&1; }
summary() { grep -q "$1" "$work/out" || fail "${2:-summary}: $(tail -n 1 "$work/out")"; }

if run; then fail "a source clang refuses passed"; fi
grep -q "clang refuses b.cpp" "$work/out" || fail "the refused source is not named: $(cat "$work/out")"
grep -q "local binding 'x'" "$work/out" || fail "clang's message is not shown"
summary "2 sources (2 of the change), 0 unchanged since clang accepted them, 1 parsed, 1 refused"

# Mended: it passes, and the refused source was not remembered.
sed -i 's/return \[&\] {/return [\&, x = x, y = y] {/' "$src/b.cpp"
run || fail "the mended tree fails: $(cat "$work/out")"
summary "2 of the change), 1 unchanged since clang accepted them, 1 parsed, 0 refused"
run || fail "a second run fails"
summary "2 unchanged since clang accepted them, 0 parsed" "unchanged sources parsed again"

# A warning clang gives and g++ does not (an unused lambda capture) fails as the g++ builds
# fail on theirs; the project's own -Wno- flags still hold.
cat >"$src/w.cpp" <<'SRC'
int W(int n) {
  int unused = 0;
  return [n, unused] { return n; }();
}
SRC
/usr/bin/c++ -std=c++20 -Wall -Wextra -Werror -fsyntax-only "$src/w.cpp" ||
  fail "g++ warns on the planted warning: the case shows nothing"
db a.cpp w.cpp
if run; then fail "a clang warning passed"; fi
grep -q "clang refuses w.cpp" "$work/out" || fail "the warning's source is not named: $(cat "$work/out")"
grep -q "Wunused-lambda-capture" "$work/out" || fail "clang's warning is not shown: $(cat "$work/out")"
sed -i 's/-Werror -fno-gnu-unique/-Werror -Wno-unused-lambda-capture -fno-gnu-unique/g' \
  "$work/build/compile_commands.json"
run || fail "the project's -Wno- flag was not kept: $(cat "$work/out")"
rm "$src/w.cpp"

# A header that changes brings back every source that read it.
db a.cpp b.cpp
echo "constexpr int kBroken = ;" >>"$src/include/pair.h"
if run; then fail "a broken header passed on what was remembered"; fi
summary "0 unchanged since clang accepted them, 0 parsed, 2 refused"
sed -i '$d' "$src/include/pair.h"
git_src commit -q -am "b mended"

# The change under test comes first. A ninja build records what each object read; main holds
# the tree, and a branch changes it.
for n in 1 2 3; do
  printf '#include "pair.h"\nint Reader%s() { return Two().second; }\n' "$n" >"$src/reads$n.cpp"
  printf 'int Other%s() { return %s; }\n' "$n" "$n" >"$src/other$n.cpp"
done
sources=(a.cpp b.cpp reads1.cpp reads2.cpp reads3.cpp other1.cpp other2.cpp other3.cpp)
{
  printf 'rule cc\n  command = /usr/bin/c++ -I%s -std=c++20 -MD -MF $out.d -c $in -o $out\n  depfile = $out.d\n  deps = gcc\n' "$src/include"
  for s in "${sources[@]}"; do printf 'build %s.o: cc %s\n' "$s" "$src/$s"; done
} >"$work/build/build.ninja"
ninja -C "$work/build" >/dev/null || fail "the small build does not build"
db "${sources[@]}"
git_src add -A
git_src commit -q -m "more sources"
git_src checkout -q -b change
echo "notes" >"$src/notes.txt"
git_src add notes.txt
git_src commit -q -m "notes"
left() { "$check" "$work/build" --budget 0 --cache "$work/cache" --source-dir "$src" "$@" >"$work/out" 2>&1; }

# Past its budget a run starts no source: the change (a file no source reads) has none, so it
# passes, naming how many are left for the next run.
left || fail "a run out of budget, with no change, failed: $(cat "$work/out")"
summary "(0 of the change), 2 unchanged since clang accepted them, 0 parsed, 0 refused, .*; 6 left unchecked for the next run (budget 0 s)"

# A committed change to a source: out of budget, that source left unparsed fails by name.
echo "int More() { return 4; }" >>"$src/other1.cpp"
git_src commit -q -am "other1 grows"
if left; then fail "a change left unparsed passed"; fi
grep -q "1 source(s) of the change left unparsed" "$work/out" || fail "not said: $(cat "$work/out")"
grep -q "^  other1.cpp$" "$work/out" || fail "the change's source is not named: $(cat "$work/out")"
# Once parsed (here a run over that source alone), the change passes a run out of budget, the
# others left to the next runs.
db other1.cpp
run || fail "$(cat "$work/out")"
db "${sources[@]}"
left || fail "a parsed change failed: $(cat "$work/out")"
summary "(1 of the change), 3 unchanged since clang accepted them, 0 parsed, 0 refused, .*; 5 left"

# A header the change touches brings every source that reads it, by the build's record, not
# the others; uncommitted and new files are the change's too.
echo "// a comment" >>"$src/include/pair.h"
echo "int New() { return 5; }" >"$src/new.cpp"
db "${sources[@]}" new.cpp
if left; then fail "a touched header's readers left unparsed passed"; fi
grep -q "6 source(s) of the change left unparsed" "$work/out" || fail "not said: $(cat "$work/out")"
for s in a.cpp b.cpp reads1.cpp reads2.cpp reads3.cpp new.cpp; do
  grep -q "^  $s$" "$work/out" || fail "$s is not named: $(cat "$work/out")"
done
if grep -q "^  other[23].cpp$" "$work/out"; then fail "a source not reading the header is named"; fi
summary "; 6 of the change left unparsed; 2 left unchecked for the next run"
# A whole run parses them all, and then the change passes out of budget.
run || fail "$(cat "$work/out")"
left || fail "a parsed change failed: $(cat "$work/out")"
# Without the build's record, what clang read for each source (remembered) names the readers;
# a source neither knows counts as the change's.
rm "$work/build/.ninja_deps"
echo "// another comment" >>"$src/include/pair.h"
if left; then fail "readers known from the cache alone passed unparsed"; fi
grep -q "5 source(s) of the change left unparsed" "$work/out" || fail "not said: $(cat "$work/out")"
if grep -q "^  other[123].cpp$" "$work/out"; then fail "a source not reading the header is named"; fi
rm -rf "$work/cache"
if left; then fail "sources of unknown reads passed unparsed"; fi
grep -q "9 source(s) of the change left unparsed" "$work/out" || fail "not said: $(cat "$work/out")"

# On main itself (the change merged), the change is main's last commit.
run || fail "$(cat "$work/out")"
git_src commit -q -am "pair grows"
git_src checkout -q main
git_src merge -q --no-ff -m "merge change" change
echo "int Later() { return 6; }" >>"$src/other3.cpp"
git_src commit -q -am "other3 grows"
if left; then fail "main's last change passed unparsed"; fi
grep -q "1 source(s) of the change left unparsed" "$work/out" || fail "not said: $(cat "$work/out")"
grep -q "^  other3.cpp$" "$work/out" || fail "main's last change is not named: $(cat "$work/out")"
# A clone of the submitted main has origin/main at HEAD: .ci/clang-base names the main the
# session started from, and every commit since is the change (here the merged branch's too).
mkdir -p "$src/.ci"
git -C "$src" rev-parse HEAD~2^1 >"$src/.ci/clang-base"
git_src add .ci/clang-base
git_src commit -q -m "where the session started"
git_src update-ref refs/remotes/origin/main HEAD
if left; then fail "the session's change passed unparsed"; fi
grep -q "^  other3.cpp$" "$work/out" || fail "other3.cpp is not named: $(cat "$work/out")"
summary "9 sources (9 of the change)" "the session's change is not counted whole"
git_src update-ref -d refs/remotes/origin/main
git_src rm -q .ci/clang-base
git_src commit -q -m "no recorded start"
# --base names the previous state of main outright.
left --base HEAD || fail "with nothing changed since --base: $(cat "$work/out")"
rm -rf "$src/.git"
# Outside a git work tree the whole build is the change.
if left; then fail "a tree whose change cannot be told passed unparsed"; fi
summary "(all of the change: no git work tree)"

# A source whose include is missing stops clang at once, with no dependency file left behind:
# the source is named, not a traceback.
echo '#include "missing.h"' >"$src/c.cpp"
db a.cpp c.cpp
if run; then fail "a source with a missing include passed"; fi
grep -q "clang refuses c.cpp" "$work/out" || fail "the source is not named: $(cat "$work/out")"
grep -q "missing.h" "$work/out" || fail "clang's message is not shown: $(cat "$work/out")"
if grep -q "Traceback" "$work/out"; then fail "the check died: $(cat "$work/out")"; fi

# A build folder without its list of sources fails loudly.
if "$check" "$work" --cache "$work/cache" >"$work/out" 2>&1; then fail "no compile_commands.json passed"; fi
grep -q "cannot read" "$work/out" || fail "no reason given: $(cat "$work/out")"
# A generator and its tables are the change's when they change: every source reading a header
# the build makes from them is parsed first, so a fault only clang sees, written by the
# generator into its header (or brought by a table), is never passed unparsed.
g="$work/g"
mkdir -p "$g/src/tools" "$g/src/data" "$g/build/gen"
cat >"$g/src/tools/gen.py" <<'SRC'
import sys
count = open(sys.argv[1]).read().split()[0]
with open(sys.argv[2], "w") as out:
    out.write("#include <utility>\n")
    out.write("inline int TableSize() { return %s; }\n" % count)
SRC
echo 3 >"$g/src/data/table.txt"
for n in 1 2; do
  printf '#include "table.gen.h"\nint Gen%s() { return TableSize(); }\n' "$n" >"$g/src/reads_gen$n.cpp"
done
echo 'int Plain() { return 1; }' >"$g/src/plain.cpp"
gsources=(reads_gen1.cpp reads_gen2.cpp plain.cpp)
{
  printf 'rule gen\n  command = python3 %s $in $out\n' "$g/src/tools/gen.py"
  printf 'rule cc\n  command = /usr/bin/c++ -I%s -std=c++20 -MD -MF $out.d -c $in -o $out\n  depfile = $out.d\n  deps = gcc\n' "$g/build/gen"
  printf 'build gen/table.gen.h: gen %s | %s\n' "$g/src/data/table.txt" "$g/src/tools/gen.py"
  for s in "${gsources[@]}"; do printf 'build %s.o: cc %s || gen/table.gen.h\n' "$s" "$g/src/$s"; done
} >"$g/build/build.ninja"
{
  sep=""
  printf '['
  for s in "${gsources[@]}"; do
    printf '%s{"directory": "%s", "file": "%s", "command": "/usr/bin/c++ -I%s -Wall -Wextra -Werror -std=c++20 -o %s.o -c %s"}' \
      "$sep" "$g/build" "$g/src/$s" "$g/build/gen" "$s" "$g/src/$s"
    sep=", "
  done
  printf ']'
} >"$g/build/compile_commands.json"
git_g() { git -C "$g/src" -c user.name=t -c user.email=t@t -c commit.gpgsign=false "$@" >/dev/null; }
git_g init -q -b main
git_g add -A
git_g commit -q -m base
ninja -C "$g/build" >/dev/null || fail "the generated build does not build"
gcheck() { "$check" "$g/build" --jobs 2 --cache "$g/cache" --source-dir "$g/src" "$@" >"$work/out" 2>&1; }
gcheck || fail "the generated tree fails: $(cat "$work/out")"
git_g checkout -q -b change
# The generator now writes a lambda capturing a structured binding: g++ builds it, clang refuses.
cat >>"$g/src/tools/gen.py" <<'SRC'
    out.write("inline int Pair() {\n  const auto [x, y] = std::pair<int, int>{1, 2};\n"
              "  return [&] { return x + y; }();\n}\n")
SRC
git_g commit -q -am "the generator writes a pair"
ninja -C "$g/build" >/dev/null || fail "g++ refuses the generated header: the case shows nothing"
if gcheck --budget 0; then fail "a generator's change passed unparsed: $(cat "$work/out")"; fi
grep -q "2 source(s) of the change left unparsed" "$work/out" || fail "not said: $(cat "$work/out")"
for s in reads_gen1.cpp reads_gen2.cpp; do
  grep -q "^  $s$" "$work/out" || fail "$s is not named: $(cat "$work/out")"
done
if grep -q "^  plain.cpp$" "$work/out"; then fail "a source not reading the generated header is named"; fi
if gcheck; then fail "the generator's clang-only fault passed"; fi
grep -q "clang refuses reads_gen1.cpp" "$work/out" || fail "the reader is not named: $(cat "$work/out")"
# The generator mended; then a change to its table alone brings the readers too.
git_g checkout -q main -- tools/gen.py
git_g commit -q -am "the generator mended"
ninja -C "$g/build" >/dev/null
gcheck || fail "the mended generator fails: $(cat "$work/out")"
echo 4 >"$g/src/data/table.txt"
git_g commit -q -am "the table grows"
ninja -C "$g/build" >/dev/null
if gcheck --budget 0; then fail "a table's change passed unparsed: $(cat "$work/out")"; fi
grep -q "2 source(s) of the change left unparsed" "$work/out" || fail "not said: $(cat "$work/out")"
gcheck || fail "$(cat "$work/out")"
gcheck --budget 0 || fail "a parsed table change failed: $(cat "$work/out")"

# A CMake build: the change's base is configured aside, and its compile database and the files
# its configure generates are compared with the build's.
c="$work/cm"
mkdir -p "$c/src"
cat >"$c/src/CMakeLists.txt" <<'SRC'
cmake_minimum_required(VERSION 3.20)
project(small CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
configure_file(config.h.in config.h)
add_library(small STATIC reads_config.cpp flagged.cpp plain.cpp)
target_include_directories(small PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
SRC
printf '#define SMALL_NAME "@PROJECT_NAME@"\ninline const char* Name() { return SMALL_NAME; }\n' \
  >"$c/src/config.h.in"
printf '#include "config.h"\nconst char* N() { return Name(); }\n' >"$c/src/reads_config.cpp"
cat >"$c/src/flagged.cpp" <<'SRC'
#include <utility>
#if SMALL_PAIRS
int Pairs() {
  const auto [x, y] = std::pair<int, int>{1, 2};
  return [&] { return x + y; }();
}
#endif
int Flagged() { return 1; }
SRC
echo 'int Plain() { return 2; }' >"$c/src/plain.cpp"
git_c() { git -C "$c/src" -c user.name=t -c user.email=t@t -c commit.gpgsign=false "$@" >/dev/null; }
git_c init -q -b main
git_c add -A
git_c commit -q -m base
cmake -S "$c/src" -B "$c/build" -G Ninja >/dev/null || fail "the CMake tree does not configure"
ninja -C "$c/build" >/dev/null || fail "the CMake tree does not build"
ccheck() { "$check" "$c/build" --jobs 2 --cache "$c/cache" --source-dir "$c/src" "$@" >"$work/out" 2>&1; }
ccheck || fail "the CMake tree fails: $(cat "$work/out")"
git_c checkout -q -b change
named_alone() {  # the one source of the change left unparsed, and no other
  grep -q "1 source(s) of the change left unparsed" "$work/out" || fail "not said: $(cat "$work/out")"
  grep -q "^  $1$" "$work/out" || fail "$1 is not named: $(cat "$work/out")"
}
# A clang-only fault in a configure_file template: g++ builds it; the readers of the header the
# configure makes from it are the change's.
cat >>"$c/src/config.h.in" <<'SRC'
#include <utility>
inline int Pair() {
  const auto [x, y] = std::pair<int, int>{1, 2};
  return [&] { return x + y; }();
}
SRC
git_c commit -q -am "the template grows a pair"
ninja -C "$c/build" >/dev/null || fail "g++ refuses the template's header: the case shows nothing"
if ccheck --budget 0; then fail "a template's change passed unparsed: $(cat "$work/out")"; fi
named_alone reads_config.cpp
if ccheck; then fail "a template's clang-only fault passed: $(cat "$work/out")"; fi
grep -q "clang refuses reads_config.cpp" "$work/out" || fail "the reader is not named: $(cat "$work/out")"
git_c checkout -q main -- config.h.in
git_c commit -q -am "the template mended"
ninja -C "$c/build" >/dev/null
ccheck || fail "the mended template fails: $(cat "$work/out")"
# A define set on one source in the CMakeLists.txt alone: that source's compile command is not
# the base's, so it is the change's, and clang's refusal of what the define turns on is found.
echo 'set_source_files_properties(flagged.cpp PROPERTIES COMPILE_DEFINITIONS SMALL_PAIRS=1)' \
  >>"$c/src/CMakeLists.txt"
git_c commit -q -am "flagged.cpp gets its pairs"
ninja -C "$c/build" >/dev/null || fail "g++ refuses the flagged source: the case shows nothing"
if ccheck --budget 0; then fail "a define's change passed unparsed: $(cat "$work/out")"; fi
named_alone flagged.cpp
if ccheck; then fail "a define's clang-only fault passed: $(cat "$work/out")"; fi
grep -q "clang refuses flagged.cpp" "$work/out" || fail "the source is not named: $(cat "$work/out")"
# A base that does not configure leaves nothing to compare with: every source is the change's.
echo 'message(FATAL_ERROR "broken")' >>"$c/src/CMakeLists.txt"
git_c commit -q -am "broken"
git_c checkout -q -b later
sed -i '$d' "$c/src/CMakeLists.txt"
git_c commit -q -am "mended"
if ccheck --budget 0 --base HEAD~1; then fail "an unconfigured base passed: $(cat "$work/out")"; fi
summary "3 sources (all of the change: the base's configure failed"
echo "check_clang_syntax_test: passed"
