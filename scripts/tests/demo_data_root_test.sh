#!/usr/bin/env bash
# Each demo run gets a data root of its own: two runs side by side get two folders, and what an
# earlier run left stays; a data root named by KJ_DATA_ROOT is used as it is.
set -euo pipefail
script="$(cd "$(dirname "$0")/.." && pwd)/demo-data-root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

first=$(env -u KJ_DATA_ROOT HOME="$work/home" XDG_DATA_HOME= "$script")
echo "left by the first run" >"$first/note"
second=$(env -u KJ_DATA_ROOT HOME="$work/home" XDG_DATA_HOME= "$script")
[ -d "$first" ] && [ -d "$second" ] || fail "no folders: '$first' '$second'"
[ "$first" != "$second" ] || fail "two runs share $first"
case "$first" in "$work/home/.local/share/kj-demo/run-"*) ;; *) fail "unexpected place $first" ;; esac
[ "$(cat "$first/note")" = "left by the first run" ] || fail "the second run wiped the first's"

moved=$(env -u KJ_DATA_ROOT HOME="$work/home" XDG_DATA_HOME="$work/xdg" "$script")
case "$moved" in "$work/xdg/kj-demo/run-"*) ;; *) fail "XDG_DATA_HOME not followed: $moved" ;; esac

mkdir -p "$work/mine"
echo keep >"$work/mine/settings"
given=$(KJ_DATA_ROOT="$work/mine" "$script")
[ "$given" = "$work/mine" ] || fail "KJ_DATA_ROOT not used: $given"
[ "$(cat "$work/mine/settings")" = keep ] || fail "KJ_DATA_ROOT emptied"
echo "demo data root: ok"
