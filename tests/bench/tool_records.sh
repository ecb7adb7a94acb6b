#!/usr/bin/env bash
# The records of the suite's tools, counted by mode: all of them, and those of
# the tool's own outputs. tsc, tsgo and esbuild on the 40-file project (tsc's
# and tsgo's out\ folder, esbuild's bundle), each run twice, once into an
# empty output folder (fresh outputs) and once over its previous outputs (a
# rebuild); node.exe's stat+read and cmd.exe's dir /s of the suite's
# 2,000-file tree once (no outputs). Prints one table; asserts nothing.
#   tests/bench/tool_records.sh [TREE]   (TREE: a win64 build tree, default build/win64)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tree=${1:-$root/build/win64}
tsgo=$root/node_modules/@typescript/native-preview-win32-x64/lib/tsgo.exe
. "$root/tests/bench/wine_tools.sh" tool_records "$tsgo"
proj=$(winpath "$work/project")
bundle=$(winpath "$work/bundle.js")

# The listing's lines are "  INDEX  MODE  PATH"; OUTPUTS is a case-blind
# part of the tool's own output paths (through the environment: awk -v would
# take its backslashes for escapes).
count_row() { # name listing outputs-pattern
  OUTPUTS=$3 awk -v name="$1" '
    BEGIN { split("Read Write ReadWrite ReadDir RenameTarget CreateDir", modes, " "); outputs = ENVIRON["OUTPUTS"] }
    $1 ~ /^[0-9]+$/ && NF >= 3 { all[$2]++; path = tolower($0)
                                 if (index(path, tolower(outputs)) > 0) out[$2]++ }
    END { line = sprintf("| %-28s |", name)
          for (i = 1; i <= 6; i++) line = line sprintf(" %5d / %-4d |", all[modes[i]], out[modes[i]])
          print line }' "$2"
}

traced() { # listing command...
  local listing=$1; shift
  "$run" "$bin/quarn_run.exe" -o "$(winpath "$listing")" -- "$@" </dev/null >"$work/stdout" 2>"$work/stderr" ||
    { echo "tool_records: $* failed" >&2; cat "$work/stderr" >&2; exit 1; }
}

echo "Records of one traced run by mode: all / of the tool's own outputs"
echo
printf '| %-28s |' "run"
for m in Read Write ReadWrite ReadDir RenameTarget CreateDir; do printf ' %-12s |' "$m"; done
echo
echo "|------------------------------|--------------|--------------|--------------|--------------|--------------|--------------|"
for pass in fresh rebuild; do
  [ $pass = fresh ] && rm -rf "$work/project/out" "$work/bundle.js"
  traced "$work/tsc.txt" "$node" "$(winpath "$tsc")" -p "$proj"
  count_row "tsc, 40 files, $pass" "$work/tsc.txt" "$proj\\out"
  # tsgo writes the same out\ folder: fresh means its own empty one.
  [ $pass = fresh ] && rm -rf "$work/project/out"
  traced "$work/tsgo.txt" "$tsgo" -p "$proj" --rootDir "$proj\\src"
  count_row "tsgo, 40 files, $pass" "$work/tsgo.txt" "$proj\\out"
  traced "$work/esbuild.txt" "$esbuild" "$proj\\src\\main.ts" --bundle "--outfile=$bundle" --log-level=warning
  count_row "esbuild, 40 files, $pass" "$work/esbuild.txt" "$bundle"
done
"$run" "$node" "$(winpath "$root/tests/bench/files.js")" make "$(winpath "$work/tree")" 2000 </dev/null >/dev/null 2>&1
traced "$work/node.txt" "$node" "$(winpath "$root/tests/bench/files.js")" run "$(winpath "$work/tree")" 1
count_row "node.exe stat+read, 2,000" "$work/node.txt" "<none>"
traced "$work/dir.txt" cmd /c dir /s "$(winpath "$work/tree")"
count_row "cmd.exe dir /s, 2,000 files" "$work/dir.txt" "<none>"
