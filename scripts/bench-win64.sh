#!/usr/bin/env bash
# Benchmarks that run under Wine, called by `scripts/dev bench` after the
# win64 build: every module's <module>/bench/win64.sh, given the tree.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tree=${QUARN_BENCH_TREE:-$root/build/win64}
rc=0
for script in "$root"/*/bench/win64.sh; do
  [ -f "$script" ] || continue
  printf '== %s\n' "${script#$root/}"
  bash "$script" "$tree" || rc=1
done
exit $rc
