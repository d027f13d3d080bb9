#!/usr/bin/env bash
# install-deps started twice at once: the runs take turns (the second finds the packages the first
# installed and installs nothing), and every apt-get call waits for apt's locks.
set -euo pipefail
script="$(cd "$(dirname "$0")/.." && pwd)/install-deps"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A fake dpkg-query that knows the packages the fake apt-get installed, and a fake apt-get that
# takes a while and records when it ran and with which options.
cat >"$work/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
pkg=${!#}
if [ "$pkg" = kj-test-missing ]; then
  [ -e "$KJ_TEST_DIR/installed" ] && printf installed
  exit 0
fi
exec dpkg-query "$@"
FAKE
cat >"$work/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "start $$ $*" >>"$KJ_TEST_DIR/calls"
sleep 1
[ "${*: -1}" = kj-test-missing ] && touch "$KJ_TEST_DIR/installed"
echo "end $$" >>"$KJ_TEST_DIR/calls"
FAKE
chmod +x "$work/dpkg-query" "$work/apt-get"

# A copy of the script with one extra package that only the fake apt-get can install.
mkdir -p "$work/scripts/deps.d"
cp "$script" "$work/scripts/install-deps"
cp "$(dirname "$script")"/deps.d/*.txt "$work/scripts/deps.d/"
echo kj-test-missing >"$work/scripts/deps.d/zz-test.txt"

export KJ_TEST_DIR=$work KJ_DEPS_LOCK=$work/lock KJ_APT_GET=$work/apt-get \
       KJ_DPKG_QUERY=$work/dpkg-query
"$work/scripts/install-deps" >/dev/null & first=$!
"$work/scripts/install-deps" >/dev/null & second=$!
wait $first
wait $second

fail() { echo "FAIL: $*"; cat "$work/calls"; exit 1; }
# One update and one install, one after the other, never overlapping.
[ "$(grep -c '^start' "$work/calls")" -eq 2 ] || fail "expected one update and one install"
awk '/^start/{ if (open) exit 1; open=1 } /^end/{ open=0 }' "$work/calls" || fail "apt runs overlapped"
grep '^start' "$work/calls" | grep -v -- '-o DPkg::Lock::Timeout=[0-9]' && fail "apt-get without the lock wait"
grep -q '^start [0-9]* -o DPkg::Lock::Timeout=[0-9]* update' "$work/calls" || fail "no update"
echo PASS
