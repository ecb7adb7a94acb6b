#!/usr/bin/env bash
# The main job: run Wine's cmd.exe under quarn_run, copying a file and
# listing a folder, and show the file accesses that the traced process tree
# made. scripts/dev demo builds the win64 tree first.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${QUARN_WIN64_BIN:-$root/build/win64/bin}
export QUARN_WINEPREFIX=${QUARN_WINEPREFIX:-$root/build/wineprefix}
for f in quarn_run.exe quarn_preload_windows.dll; do
  [ -f "$bin/$f" ] || { echo "demo: $bin/$f is missing; run scripts/dev demo" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quarn-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/docs"
printf 'hello from the demo\n' >"$work/docs/hello.txt"
win=$(printf 'Z:%s' "$work" | tr / '\\')

cmdline='copy docs\hello.txt docs\copy.txt >NUL & dir /b docs'
echo "\$ quarn_run -- cmd /c \"$cmdline\"      (in $win)"
cd "$work"
set +e
"$root/scripts/wine-run" "$bin/quarn_run.exe" -- cmd /c "$cmdline" </dev/null >"$work/listing" 2>"$work/errors"
rc=$?
set -e
# cmd's own output comes first; the listing starts with the first record.
sed -n '/^ *[0-9][0-9]*  /q;p' "$work/listing" | sed 's/^/  cmd: /'
echo
echo "Accesses inside the demo folder (slot, mode, path):"
grep -F "$win" "$work/listing" | sed "s|$(printf '%s' "$win" | sed 's/\\/\\\\/g')|<demo>|g"
total=$(grep -c '^ *[0-9][0-9]*  ' "$work/listing" || true)
inside=$(grep -cF "$win" "$work/listing" || true)
echo
echo "$total records in all; the $((total - inside)) others are the programs' own DLLs, the"
echo "console and Wine's system files.  Summary: $(tail -n 1 "$work/listing")"
[ -s "$work/errors" ] && sed 's/^/  stderr: /' "$work/errors"
echo "exit code: $rc"
exit "$rc"
