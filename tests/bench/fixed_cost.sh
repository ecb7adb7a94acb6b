#!/usr/bin/env bash
# quarn_run's fixed cost of a traced task, two trees side by side: each round
# runs a do-nothing program (quarn_bench_launcher noop) under each tree's
# quarn_run traced and with --no-trace, the four runs in an order that turns
# by one every round, so that a slow moment of the machine falls on every
# run alike. Prints each tree's median of its rounds' traced minus untraced
# wall times, and the median of the rounds' difference between the two.
#   tests/bench/fixed_cost.sh OLD_TREE NEW_TREE [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
old=$1
new=$2
rounds=${3:-41}
run=$here/scripts/wine-run
. "$here/tests/bench/stats.sh"
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
wall() {  # microseconds of one run
  local t0 t1
  t0=$(date +%s%N)
  "$run" "$@" </dev/null >/dev/null 2>&1 || { echo "fixed_cost: $* failed" >&2; return 1; }
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000))
}
one() {  # tree, traced|untraced: the run's wall time
  local launcher
  launcher=$(winpath "$1/bin/quarn_bench_launcher.exe")
  if [ "$2" = traced ]; then wall "$1/bin/quarn_run.exe" -- "$launcher" noop
  else wall "$1/bin/quarn_run.exe" --no-trace -- "$launcher" noop; fi
}
trees=("$old" "$old" "$new" "$new")
modes=(traced untraced traced untraced)
for k in 0 1 2 3; do one "${trees[$k]}" "${modes[$k]}" >/dev/null; done  # warm-up
for ((i = 0; i < rounds; i++)); do
  took=()
  for ((k = 0; k < 4; k++)); do
    j=$(((k + i) % 4))
    took[$j]=$(one "${trees[$j]}" "${modes[$j]}")
  done
  echo "${took[0]} ${took[1]} ${took[2]} ${took[3]}"
done | awk "$stats_awk"'
  { a[NR] = $1 - $2; b[NR] = $3 - $4; d[NR] = a[NR] - b[NR]; u[NR] = $2 }
  END { printf "%d rounds; untraced median %.1f ms\n", NR, median(u, NR) / 1000
        printf "old: traced - untraced, median %+.2f ms (rounds %+.2f to %+.2f)\n", median(a, NR) / 1000, lo(a, NR) / 1000, hi(a, NR) / 1000
        printf "new: traced - untraced, median %+.2f ms (rounds %+.2f to %+.2f)\n", median(b, NR) / 1000, lo(b, NR) / 1000, hi(b, NR) / 1000
        printf "old - new, median of the rounds: %+.2f ms\n", median(d, NR) / 1000 }'
