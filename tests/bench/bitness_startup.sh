#!/usr/bin/env bash
# Start-up cost of a traced child by the bitness of parent and child, given
# the win64 tree (with the win32 tree's quarn_probe32.exe and 32-bit DLL
# beside its programs): a parent starts N children one after another and
# times each itself, from before the creation to the end of the wait, so that
# what quarn_run does before and after the tree stays out of the figure. The
# same parent runs traced and with --no-trace, in rounds that alternate which
# goes first; a round's cost is the difference of the two runs' median child
# (DLL placement, payload, the child's load and attach; for 32 -> 64 the
# placement service's answer).
#   tests/bench/bitness_startup.sh [TREE] [N] [ROUNDS]
#   QUARN_BENCH_PAIRS="64>64 32>64"   only these parent>child pairs
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tree=${1:-$here/build/win64}
n=${2:-20}
rounds=${3:-5}
pairs=${QUARN_BENCH_PAIRS:-64>64 64>32 32>32 32>64}
bin=$tree/bin
run=("$here/scripts/wine-run" "$bin/quarn_run.exe")
p64="$bin/quarn_probe.exe"
p32="$bin/quarn_probe32.exe"
[ -f "$p32" ] || { echo "no $p32: build the win32 tree, then the win64 tree"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quarn-bitness.XXXXXX")
trap 'rm -rf "$work"' EXIT
times=$work/times
wtimes=$(printf 'Z:%s' "$times" | tr / '\\')
# The server stays up between runs, as in a task.
"${run[@]}" --no-trace "$p64" exit 0 >/dev/null
. "$here/tests/bench/stats.sh"
# The median of a file of numbers, a line each.
median_of() { awk "$stats_awk"'{ v[NR] = $1 } END { print median(v, NR) }' "$1"; }
# One run of the parent; its median child in microseconds. Every child's
# time is also kept, by side (POOL), for the pooled medians.
median_child() { # POOL quarn_run options... -- parent child
  local pool=$1
  shift
  rm -f "$times"
  "${run[@]}" "$@" </dev/null >/dev/null 2>&1 || { echo "bench: quarn_run $* failed" >&2; return 1; }
  cat "$times" >>"$pool"
  median_of "$times"
}
# The columns: the two sides' median child over the rounds, the median of
# the rounds' differences with the smallest and largest, and the difference
# of the medians of all children of each side pooled.
printf '%-12s | %14s | %15s | %13s | %8s | %8s | %8s\n' "parent>child" "plain ms/child" "traced ms/child" "tracing ms" \
       "min" "max" "pooled"
for pair in $pairs; do
  parent=$([ "${pair%>*}" = 64 ] && echo "$p64" || echo "$p32")
  child=$([ "${pair#*>}" = 64 ] && echo "$p64" || echo "$p32")
  tree_args=("$parent" timed-repeat "$n" "$wtimes" "$child" exit 0)
  median_child /dev/null --no-trace -- "${tree_args[@]}" >/dev/null
  median_child /dev/null -- "${tree_args[@]}" >/dev/null
  : >"$work/plain" && : >"$work/traced"
  for ((r = 0; r < rounds; r++)); do
    if ((r % 2 == 0)); then
      p=$(median_child "$work/plain" --no-trace -- "${tree_args[@]}"); t=$(median_child "$work/traced" -- "${tree_args[@]}")
    else
      t=$(median_child "$work/traced" -- "${tree_args[@]}"); p=$(median_child "$work/plain" --no-trace -- "${tree_args[@]}")
    fi
    echo "$t $p"
  done >"$work/rounds"
  pooled=$(( $(median_of "$work/traced" | cut -d. -f1) - $(median_of "$work/plain" | cut -d. -f1) ))
  awk -v name="$pair" -v pooled="$pooled" "$stats_awk"'
    { t[NR] = $1 / 1000; p[NR] = $2 / 1000; d[NR] = t[NR] - p[NR] }
    END { printf "%-12s | %14.2f | %15.2f | %+13.2f | %+8.2f | %+8.2f | %+8.2f\n", name, median(p, NR), median(t, NR),
                 median(d, NR), lo(d, NR), hi(d, NR), pooled / 1000 }' "$work/rounds"
done
