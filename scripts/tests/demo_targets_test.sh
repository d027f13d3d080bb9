#!/usr/bin/env bash
# Every program scripts/run-demo starts from the build folder is a target `make run` builds:
# demo_targets_test.sh <run-demo> <demo_targets.txt>. Fails naming the program that is missing.
set -euo pipefail
script=$1
targets=$2
missing=0
programs=$(grep -o '\$build/[A-Za-z0-9_./-]*' "$script" | sed 's|^\$build/||' | sort -u)
[ -n "$programs" ] || { echo "no program found in $script"; exit 1; }
for path in $programs; do
  name=${path##*/}
  # The first family's driver folder is filled by kj-check-demo's dependencies.
  [ "$path" = firstfamily/drivers ] && continue
  case "$name" in *.so) continue ;; esac
  if ! grep -qx -- "$name" "$targets"; then
    echo "run-demo starts $path, which the demo target does not build"
    missing=1
  fi
done
exit $missing
