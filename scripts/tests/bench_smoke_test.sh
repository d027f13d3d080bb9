#!/usr/bin/env bash
# scripts/bench-smoke against stand-in benchmark programs that answer as Google Benchmark does:
# it runs the case asked for, once, and fails when the program fails, when no case matches, when
# nothing ran or when the case reports an error (which Google Benchmark does not fail on).
set -euo pipefail
smoke="$(cd "$(dirname "$0")/.." && pwd)/bench-smoke"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# fake <name> <json of the run> [exit code]: lists BM_Small/1 and BM_Large/1000, and on a run
# writes the given JSON where --benchmark_out says and records its arguments.
fake() {
  cat >"$work/$1" <<SCRIPT
#!/usr/bin/env bash
if [ "\$1" = "--benchmark_list_tests=true" ]; then
  printf 'BM_Small/1\nBM_Large/1000\n'
  for ((i = 0; i < \${FAKE_EXTRA_CASES:-0}; ++i)); do echo "BM_Filler/\$i"; done
  exit 0
fi
echo "\$@" >"$work/$1.args"
for a in "\$@"; do case "\$a" in --benchmark_out=*) printf '%s' '$2' >"\${a#--benchmark_out=}" ;; esac; done
exit ${3:-0}
SCRIPT
  chmod +x "$work/$1"
}
ok='{"benchmarks": [{"name": "BM_Small/1", "iterations": 1}]}'
fake good "$ok"
"$smoke" "$work/good" >/dev/null || fail "a good run failed"
grep -qF -- '--benchmark_filter=^BM_Small/1$' "$work/good.args" || fail "not the first case: $(cat "$work/good.args")"
grep -q -- '--benchmark_min_time=0' "$work/good.args" || fail "not a single pass"
"$smoke" "$work/good" 'Large' >/dev/null || fail "a case chosen by pattern failed"
grep -qF -- '--benchmark_filter=^BM_Large/1000$' "$work/good.args" || fail "the pattern was not followed"

# A list longer than a pipe holds: the first case and a case by pattern are still found, every
# time (a reader stopping at the first line once left the list's writer on a broken pipe).
for _ in 1 2 3; do
  FAKE_EXTRA_CASES=12000 "$smoke" "$work/good" >/dev/null || fail "the first case of a long list failed"
  FAKE_EXTRA_CASES=12000 "$smoke" "$work/good" 'Large' >/dev/null || fail "a case of a long list by pattern failed"
done
grep -qF -- '--benchmark_filter=^BM_Large/1000$' "$work/good.args" || fail "the long list's pattern was not followed"

fake erred '{"benchmarks": [{"name": "BM_Small/1", "error_occurred": true}]}'
if "$smoke" "$work/erred" >/dev/null 2>&1; then fail "an error the case reported passed"; fi
fake crashed "$ok" 3
if "$smoke" "$work/crashed" >/dev/null 2>&1; then fail "a failing program passed"; fi
fake silent '{"benchmarks": []}'
if "$smoke" "$work/silent" >/dev/null 2>&1; then fail "a run of nothing passed"; fi
if "$smoke" "$work/good" 'NoSuchCase' >/dev/null 2>&1; then fail "a pattern matching nothing passed"; fi
echo ok
