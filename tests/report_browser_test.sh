#!/usr/bin/env bash
# quarn_run --report of a real traced task under Wine, opened in Debian's
# chromium (quarn_runner/tests/report/report_browser_test.mjs): cmd.exe starts
# a second cmd.exe that reads a file and writes another; the page must load
# with no console error, show the task's processes and find the file read,
# with its readers. Skipped (77) where no chromium is on PATH.
#   report_browser_test.sh BIN_DIR WORK_DIR
set -u
bin=$(cd "$1" && pwd)
work=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
run=$here/../scripts/wine-run
winpath() { echo "Z:${1//\//\\}"; }
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
echo "a line to read" >"$work/report_input.txt"
(cd "$work" &&
  "$run" "$bin/quarn_run.exe" -o "$(winpath "$work/listing.txt")" --report "$(winpath "$work/report.html")" \
    -- cmd /c "cmd /c type report_input.txt > report_output.txt" </dev/null >"$work/task.out" 2>&1)
rc=$?
if [ $rc -ne 0 ] || [ ! -s "$work/report.html" ]; then
  echo "FAILED: quarn_run --report exited with $rc"
  cat "$work/task.out"
  exit 1
fi
grep -q 'a line to read' "$work/report_output.txt" || { echo "FAILED: the child did not run"; exit 1; }
file=$(winpath "$work/report_input.txt")
node -e '
  const [file, out] = process.argv.slice(1);
  require("fs").writeFileSync(out, JSON.stringify({
    processes: ["cmd.exe"], process_count: 2, search: "report_input", file, readers: ["cmd.exe ["] }));
' "$file" "$work/expect.json"
exec node "$here/../quarn_runner/tests/report/report_browser_test.mjs" "$work/report.html" "$work/expect.json"
