#!/usr/bin/env bash
# scripts/fuzz-all against stand-in fuzz targets that answer as libFuzzer does: each runs on a
# scratch copy of its seeds with its own flags, the summary carries its figures, and a target that
# finds something or was not built fails the run.
set -euo pipefail
fuzz_all="$(cd "$(dirname "$0")/.." && pwd)/fuzz-all"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$work/build/bin" "$work/seeds"
echo seed >"$work/seeds/one"

# fake <name> <exit code> <report line>: records its arguments, writes into the corpus it is
# given (as libFuzzer does), prints libFuzzer's figures and, when failing, the report line.
fake() {
  cat >"$work/build/bin/$1" <<SCRIPT
#!/usr/bin/env bash
echo "\$@" >"$work/$1.args"
for a in "\$@"; do [ -d "\$a" ] && echo new >"\$a/found-\$\$"; done
echo "#2	INITED cov: 10 ft: 12 corp: 1/4b"
echo "#77	DONE   cov: 31 ft: 45 corp: 3/9b"
echo "stat::number_of_executed_units: 77"
[ -n "$3" ] && echo "$3"
exit $2
SCRIPT
  chmod +x "$work/build/bin/$1"
}
fake good_fuzz 0 ""
fake crash_fuzz 1 "==4242==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x1"
{
  echo "good_fuzz|$work/seeds|-max_len=64"
  echo "crash_fuzz|$work/seeds|"
  echo "missing_fuzz||"
} >"$work/build/fuzzers.txt"

"$fuzz_all" "$work/build" 1 2 '^good' >/dev/null || fail "a clean run failed"
summary="$work/build/fuzz-runs/summary.txt"
grep -qx 'good_fuzz|[0-9]*|77|31|45|nothing found' "$summary" || fail "figures: $(cat "$summary")"
grep -q -- '-max_total_time=1 ' "$work/good_fuzz.args" || fail "time not given"
grep -q -- '-max_len=64' "$work/good_fuzz.args" || fail "the target's flags not given"
[ "$(ls "$work/seeds")" = one ] || fail "the seed folder was written to"
[ "$(wc -l <"$summary")" -eq 1 ] || fail "the pattern was not followed"

if "$fuzz_all" "$work/build" 1 3 >/dev/null 2>&1; then fail "a finding passed"; fi
grep -qx 'crash_fuzz|[0-9]*|77|31|45|ERROR: AddressSanitizer: heap-buffer-overflow on address 0x1' \
  "$summary" || fail "finding: $(cat "$summary")"
grep -qx 'missing_fuzz|0|0|0|0|not built' "$summary" || fail "a missing target: $(cat "$summary")"
[ -f "$work/build/fuzz-runs/crash_fuzz/log.txt" ] || fail "no log kept"
if "$fuzz_all" "$work/build" 1 1 '^nothing$' >/dev/null 2>&1; then fail "a run of nothing passed"; fi
echo ok
