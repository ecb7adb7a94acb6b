#!/usr/bin/env bash
# Start-up cost of a traced child by the bitness of parent and child, given
# the win64 tree (with the win32 tree's quarn_probe32.exe and 32-bit DLL
# beside its programs): a parent starts N children one after another, traced
# and with --no-trace, in alternating rounds; the difference per child is the
# tracing's cost (DLL placement, payload, the child's attach, for 32 -> 64 the
# helper process too).
#   tests/bench/bitness_startup.sh [TREE] [N] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tree=${1:-$here/build/win64}
n=${2:-20}
rounds=${3:-3}
bin=$tree/bin
run=("$here/scripts/wine-run" "$bin/quarn_run.exe")
p64="$bin/quarn_probe.exe"
p32="$bin/quarn_probe32.exe"
[ -f "$p32" ] || { echo "no $p32: build the win32 tree, then the win64 tree"; exit 1; }
# The server stays up between runs, as in a task.
"${run[@]}" --no-trace "$p64" exit 0 >/dev/null
ms() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1 </dev/null; e=$(date +%s%N); echo $(( (e - s) / 1000000 )); }
printf '%-10s %12s %12s %14s\n' "parent>child" "plain ms/child" "traced ms/child" "tracing ms/child"
for pair in "64 64" "64 32" "32 32" "32 64"; do
  set -- $pair
  parent=$([ "$1" = 64 ] && echo "$p64" || echo "$p32")
  child=$([ "$2" = 64 ] && echo "$p64" || echo "$p32")
  plain=() traced=()
  for ((r = 0; r < rounds; r++)); do
    plain+=("$(ms "${run[@]}" --no-trace "$parent" repeat "$n" "$child" exit 0)")
    traced+=("$(ms "${run[@]}" "$parent" repeat "$n" "$child" exit 0)")
  done
  med() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
  p=$(med "${plain[@]}") t=$(med "${traced[@]}")
  awk -v a="$1>$2" -v p="$p" -v t="$t" -v n="$n" \
    'BEGIN { printf "%-12s %14.1f %15.1f %16.1f\n", a, p / n, t / n, (t - p) / n }'
done
