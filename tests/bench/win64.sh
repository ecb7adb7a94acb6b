#!/usr/bin/env bash
# The benchmark suite: real tools run by quarn_run traced and with --no-trace
# (the same job, pipe and waits without the DLL and the channel), alternating,
# under Wine. Prints one table; asserts nothing. Run by `scripts/dev bench`.
#   tests/bench/win64.sh [TREE]      (TREE: a win64 build tree, default build/win64)
#   QUARN_BENCH_ROUNDS=N             rounds after the warm-up (default 9)
#   QUARN_BENCH_ONLY=REGEX           only the workloads whose name matches
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tree=${1:-$root/build/win64}
tsgo=$root/node_modules/@typescript/native-preview-win32-x64/lib/tsgo.exe
rounds=${QUARN_BENCH_ROUNDS:-9}
only=${QUARN_BENCH_ONLY:-.}
. "$root/tests/bench/wine_tools.sh" bench "$tree/bin/quarn_bench_launcher.exe" "$tsgo"
"$run" "$node" "$(winpath "$root/tests/bench/files.js")" make "$(winpath "$work/tree")" 2000 </dev/null >/dev/null 2>&1
launcher=$(winpath "$bin/quarn_bench_launcher.exe")
children=50

# One run of "$@" with stdin from /dev/null and stdout/stderr to $out; its
# wall time in microseconds.
out=$work/out
err=$work/err
wall() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" </dev/null >"$out" 2>"$err" || { echo "bench: $* failed" >&2; cat "$err" >&2; return 1; }
  t1=$(date +%s%N)
  echo $(( (t1 - t0) / 1000 ))
}

# Alternating rounds after a warm-up of each side: prints "traced untraced"
# lines, one per round, in microseconds.
rounds_of() { # traced command... :: untraced command...
  local traced=() plain=() side=traced a
  for a in "$@"; do
    if [ "$a" = "::" ] && [ $side = traced ]; then side=plain; continue; fi
    if [ $side = traced ]; then traced+=("$a"); else plain+=("$a"); fi
  done
  wall "${traced[@]}" >/dev/null; wall "${plain[@]}" >/dev/null
  local i t p
  for ((i = 0; i < rounds; i++)); do
    if ((i % 2 == 0)); then t=$(wall "${traced[@]}"); p=$(wall "${plain[@]}")
    else p=$(wall "${plain[@]}"); t=$(wall "${traced[@]}"); fi
    echo "$t $p"
  done
}

# The rows' awk functions (median, lo, hi).
. "$root/tests/bench/stats.sh"

# Reads "traced untraced" lines; prints the row: the medians in ms, their
# ratio, and the smallest and largest traced/untraced ratio of one round.
ratio_row() { # name
  awk -v name="$1" "$stats_awk"'
    { t[NR] = $1; p[NR] = $2; r[NR] = $1 / $2 }
    END { printf "| %-40s | %9.1f | %9.1f | %6.3f | %6.3f | %6.3f |\n", name, median(t, NR) / 1000,
                 median(p, NR) / 1000, median(t, NR) / median(p, NR), lo(r, NR), hi(r, NR) }'
}

# The same for a tree of $children processes: per process, in ms, and the
# extra time per traced process (median, min, max over the rounds).
per_process_row() { # name
  awk -v name="$1" -v n=$children "$stats_awk"'
    { t[NR] = $1 / n / 1000; p[NR] = $2 / n / 1000; d[NR] = t[NR] - p[NR] }
    END { printf "| %-40s | %9.2f | %9.2f | %+6.2f | %+6.2f | %+6.2f |\n", name, median(t, NR), median(p, NR),
                 median(d, NR), lo(d, NR), hi(d, NR) }'
}

q=("$run" "$bin/quarn_run.exe")
echo "quarn_run traced / quarn_run --no-trace under Wine: $rounds alternating rounds after a warm-up, wall times"
echo
printf '| %-40s | %9s | %9s | %6s | %6s | %6s |\n' "workload" "traced" "untraced" "ratio" "min" "max"
printf '| %-40s | %9s | %9s | %6s | %6s | %6s |\n' "" "median ms" "median ms" "" "round" "round"
echo "|------------------------------------------|-----------|-----------|--------|--------|--------|"

want() { [[ $1 =~ $only ]]; }
proj=$(winpath "$work/project")
if want tsc; then
  rounds_of "${q[@]}" -- "$node" "$(winpath "$tsc")" -p "$proj" :: \
            "${q[@]}" --no-trace -- "$node" "$(winpath "$tsc")" -p "$proj" | ratio_row "tsc (node.exe), 40 files"
fi
# tsgo runs its checker on many threads (Go); --singleThreaded is the same
# work on one. Its newer options want the sources' root named.
if want tsgo; then
  tsgo_args=(-p "$proj" --rootDir "$proj\\src")
  rounds_of "${q[@]}" -- "$tsgo" "${tsgo_args[@]}" :: "${q[@]}" --no-trace -- "$tsgo" "${tsgo_args[@]}" |
    ratio_row "tsgo (Go, many threads), 40 files"
  rounds_of "${q[@]}" -- "$tsgo" "${tsgo_args[@]}" --singleThreaded :: \
            "${q[@]}" --no-trace -- "$tsgo" "${tsgo_args[@]}" --singleThreaded | ratio_row "  the same, --singleThreaded"
fi
if want esbuild; then
  bundle=$(winpath "$work/bundle.js")
  rounds_of "${q[@]}" -- "$esbuild" "$proj\\src\\main.ts" --bundle "--outfile=$bundle" --log-level=warning :: \
            "${q[@]}" --no-trace -- "$esbuild" "$proj\\src\\main.ts" --bundle "--outfile=$bundle" \
            --log-level=warning | ratio_row "esbuild bundling the same 40 files"
fi
if want stat; then
  files=("$node" "$(winpath "$root/tests/bench/files.js")" run "$(winpath "$work/tree")" 1)
  rounds_of "${q[@]}" -- "${files[@]}" :: "${q[@]}" --no-trace -- "${files[@]}" |
    ratio_row "node.exe stat+read of 2,000 files"
fi
if want dir; then
  rounds_of "${q[@]}" -- cmd /c dir /s "$(winpath "$work/tree")" :: \
            "${q[@]}" --no-trace -- cmd /c dir /s "$(winpath "$work/tree")" | ratio_row "cmd.exe dir /s over 2,000 files"
fi
if want nothing; then
  rounds_of "${q[@]}" -- "$launcher" noop :: "${q[@]}" --no-trace -- "$launcher" noop |
    ratio_row "a do-nothing program"
  rounds_of "${q[@]}" -- "$launcher" noop :: "$run" "$bin/quarn_bench_launcher.exe" bare "$launcher" noop |
    ratio_row "  the same, against a bare launcher"
fi
if want tree; then
  echo
  printf '| %-40s | %9s | %9s | %6s | %6s | %6s |\n' "a tree of $children short processes" "traced" "untraced" \
         "extra" "min" "max"
  printf '| %-40s | %9s | %9s | %6s | %6s | %6s |\n' "(cmd.exe starting them one by one)" "ms/proc" "ms/proc" \
         "median" "" ""
  echo "|------------------------------------------|-----------|-----------|--------|--------|--------|"
  loop="for /L %i in (1,1,$children) do $launcher noop"
  rounds_of "${q[@]}" -- cmd /c "$loop" :: "${q[@]}" --no-trace -- cmd /c "$loop" |
    per_process_row "standard handles: files"
  out=/dev/null err=/dev/null
  rounds_of "${q[@]}" -- cmd /c "$loop" :: "${q[@]}" --no-trace -- cmd /c "$loop" |
    per_process_row "standard handles: /dev/null"
  out=$work/out err=$work/err
fi

# quarn_run's own costs, each the same run with and without what it adds,
# paired within each round (alternating which goes first): the extra time of
# one run, its median and the smallest and largest over the rounds.
diff_row() { # name
  awk -v name="$1" "$stats_awk"'
    { t[NR] = $1 / 1000; p[NR] = $2 / 1000; d[NR] = t[NR] - p[NR] }
    END { printf "| %-40s | %9.1f | %9.1f | %+7.1f | %+7.1f | %+7.1f |\n", name, median(t, NR), median(p, NR),
                 median(d, NR), lo(d, NR), hi(d, NR) }'
}
if want runner && [ -f "$bin/quarn_probe.exe" ]; then
  probe=$(winpath "$bin/quarn_probe.exe")
  mkdir -p "$work/many" "$work/forty"
  echo
  printf '| %-40s | %9s | %9s | %7s | %7s | %7s |\n' "quarn_run's own costs" "with" "without" "extra" "min" "max"
  printf '| %-40s | %9s | %9s | %7s | %7s | %7s |\n' "" "median ms" "median ms" "ms" "round" "round"
  echo "|------------------------------------------|-----------|-----------|---------|---------|---------|"
  rounds_of "${q[@]}" -- "$launcher" noop :: "${q[@]}" --no-trace -- "$launcher" noop |
    diff_row "a do-nothing program, over --no-trace"
  many=("$probe" threads 1 100000 "$(winpath "$work/many")" T)
  rounds_of "${q[@]}" --manifest "$(winpath "$work/m.json")" -- "${many[@]}" :: "${q[@]}" -- "${many[@]}" |
    diff_row "--manifest, 100,000 distinct paths"
  # The process table: made, written for each of the records' slots, read,
  # and listed with each record's process and the tree.
  # (A tree built before quarn_run had --processes skips the row, so that an
  # older tree can be measured by the same script.)
  if "${q[@]}" --help 2>&1 | grep -q -e '--processes'; then
    rounds_of "${q[@]}" --processes -- "${many[@]}" :: "${q[@]}" -- "${many[@]}" |
      diff_row "--processes, 100,000 records"
  fi
  # The peak memory of the same two runs (GNU time, where it is installed).
  if [ -x /usr/bin/time ]; then
    peak() { /usr/bin/time -f %M -o "$work/peak" "$@" </dev/null >/dev/null 2>&1; cat "$work/peak"; }
    with_kb=$(peak "${q[@]}" --manifest "$(winpath "$work/m.json")" -- "${many[@]}")
    without_kb=$(peak "${q[@]}" -- "${many[@]}")
    echo
    echo "peak memory of quarn_run over 100,000 distinct paths: $((with_kb / 1024)) MB with --manifest," \
         "$((without_kb / 1024)) MB without, $(((with_kb - without_kb) / 1024)) MB more"
  fi
  # quarn_manifest_build through the C interface on a task of 40 opens (20
  # files, 20 missing names, in one folder): each round a fresh task, the
  # manifest built twice.
  if [ -f "$bin/quarn_bench_manifest_build.exe" ]; then
    forty=()
    for ((i = 0; i < 20; i++)); do
      : >"$work/forty/file$i.txt"
      forty+=("$(winpath "$work/forty/file$i.txt")" "$(winpath "$work/forty/missing$i.txt")")
    done
    "$run" "$bin/quarn_bench_manifest_build.exe" "$rounds" "$probe" open "${forty[@]}" </dev/null >"$work/builds" 2>"$err" ||
      { echo "bench: quarn_bench_manifest_build failed" >&2; cat "$err" >&2; exit 1; }
    echo
    awk "$stats_awk"'{ a[NR] = $1; b[NR] = $2 }
      END { printf "quarn_manifest_build (C interface, a task of 40 opens), ms over %d rounds: first build %.2f (%.2f to %.2f), again %.2f (%.2f to %.2f)\n",
                   NR, median(a, NR), lo(a, NR), hi(a, NR), median(b, NR), lo(b, NR), hi(b, NR) }' "$work/builds"
  fi
fi

# The memory a traced process carries because of the DLL: the same program,
# untraced and traced, reports its own working set and private bytes.
if want memory && [ -f "$bin/quarn_probe.exe" ]; then
  "$run" "$bin/quarn_probe.exe" memory "$(winpath "$work/mem-plain")" </dev/null >/dev/null 2>&1
  "$run" "$bin/quarn_run.exe" -- "$bin/quarn_probe.exe" memory "$(winpath "$work/mem-traced")" </dev/null >/dev/null 2>&1
  read -r ws_p pv_p im_p <"$work/mem-plain"
  read -r ws_t pv_t im_t <"$work/mem-traced"
  kib() { echo $(( $1 / 1024 )); }
  echo
  echo "memory of one quarn_probe process, KiB (untraced -> traced, added by the DLL):"
  printf '  working set       %8d -> %8d   %+d\n' "$(kib "$ws_p")" "$(kib "$ws_t")" "$(kib $((ws_t - ws_p)))"
  printf '  committed private %8d -> %8d   %+d\n' "$(kib "$pv_p")" "$(kib "$pv_t")" "$(kib $((pv_t - pv_p)))"
  printf '  committed image   %8d -> %8d   %+d\n' "$(kib "$im_p")" "$(kib "$im_t")" "$(kib $((im_t - im_p)))"
fi

# The start-up cost of one traced child by the bitness of its parent and its
# own (the parent times each child itself), where the tree has the 32-bit
# probe beside its programs.
if want bitness && [ -f "$bin/quarn_probe32.exe" ]; then
  echo
  echo "a traced child's start-up over --no-trace by bitness: 30 children per run, $rounds paired rounds"
  echo
  QUARN_BENCH_PAIRS=${QUARN_BENCH_PAIRS:-} bash "$root/tests/bench/bitness_startup.sh" "$tree" 30 "$rounds"
fi

# Where a traced child's start-up goes: traced runs with phase times on, each
# phase's median over the processes that ran it: the 50-process tree of
# cmd.exe, and 30 children of a 64-bit and of a 32-bit parent (a tree whose
# quarn_run has no --phase-times skips these).
phase_table() { # title, then the quarn_run arguments after --phase-times FILE
  local title=$1 phases=$work/phases.txt
  shift
  rm -f "$phases"
  wall "${q[@]}" --phase-times "$(winpath "$phases")" "$@" >/dev/null
  echo
  echo "$title"
  echo
  printf '| %-20s | %5s | %8s | %8s | %8s |\n' "phase" "count" "median" "min" "max"
  echo "|----------------------|-------|----------|----------|----------|"
  awk '{ print $4, $6 }' "$phases" | sort -k1,1 -k2,2n | awk '
    function flush() { if (n) printf "| %-20s | %5d | %8.3f | %8.3f | %8.3f |\n", name, n,
                         n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2, v[1], v[n] }
    $1 != name { flush(); name = $1; n = 0 }
    { v[++n] = $2 }
    END { flush() }'
}
if want phases && "${q[@]}" --help 2>&1 | grep -q -e '--phase-times'; then
  phase_table "phase times of one traced run of the tree (ms; medians over the $children children, cmd.exe and quarn_run)" \
    -- cmd /c "for /L %i in (1,1,$children) do $launcher noop"
  if [ -f "$bin/quarn_probe32.exe" ]; then
    probe=$(winpath "$bin/quarn_probe.exe")
    phase_table "phase times of 30 64-bit children of a 64-bit parent (ms; medians over the processes)" \
      -- "$probe" repeat 30 "$probe" exit 0
    phase_table "phase times of 30 64-bit children of a 32-bit parent (ms; medians over the processes)" \
      -- "$(winpath "$bin/quarn_probe32.exe")" repeat 30 "$probe" exit 0
  fi
fi
