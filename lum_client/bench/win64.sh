#!/usr/bin/env bash
# The client's round trips against the reference runner's pipe under Wine:
# the benchmark program runs as a task of quarn_run, with 1,000 variables for
# the prefix query to select.
#   lum_client/bench/win64.sh [TREE]   (default build/win64)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tree=$(cd "${1:-$root/build/win64}" 2>/dev/null && pwd) || { echo "lum_client bench: no tree ${1:-build/win64}" >&2; exit 1; }
for f in "$tree/bin/quarn_run.exe" "$tree/bin/lum_client_bench_pipe.exe"; do
  [ -f "$f" ] || { echo "lum_client bench: $f is missing (build the win64 tree first)" >&2; exit 1; }
done
work=$tree/lum_client/bench
rm -rf "$work"; mkdir -p "$work"
for i in $(seq -f '%04g' 0 999); do export "LUM_BENCH_$i=value-$i-$(printf '%040d' 0)"; done
rc=0
"$root/scripts/wine-run" "$tree/bin/quarn_run.exe" --env LUM_BENCH_VALUE=some-value-of-moderate-length -- \
  "$tree/bin/lum_client_bench_pipe.exe" </dev/null >"$work/stdout.txt" 2>"$work/stderr.txt" || rc=$?
grep -E 'round trips' "$work/stdout.txt" || cat "$work/stdout.txt" "$work/stderr.txt"
exit $rc
