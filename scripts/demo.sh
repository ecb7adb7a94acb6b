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
echo "Tracing Wine's cmd.exe copying a file and listing a folder (<demo> is $win):"
echo "\$ quarn_run -- cmd /c \"$cmdline\""
cd "$work"
set +e
"$root/scripts/wine-run" "$bin/quarn_run.exe" -- cmd /c "$cmdline" </dev/null >"$work/listing" 2>"$work/errors"
rc=$?
set -e
# cmd's own output comes first; the listing starts with the first record.
echo "cmd's output:"
sed -n '/^ *[0-9][0-9]*  /q;p' "$work/listing" | sed 's/^/  /'
echo "The accesses inside <demo> (slot, mode, path), in the order they were made:"
grep -F "$win" "$work/listing" | sed "s|$(printf '%s' "$win" | sed 's/\\/\\\\/g')|<demo>|g"
total=$(grep -c '^ *[0-9][0-9]*  ' "$work/listing" || true)
inside=$(grep -cF "$win" "$work/listing" || true)
echo "$inside of $total records are inside <demo>; the other $((total - inside)) are DLLs and system files the"
echo "programs loaded. The channel: $(grep '^records ' "$work/listing" | tail -n 1)"
if [ -s "$work/errors" ]; then sed 's/^/  stderr: /' "$work/errors"; fi
[ "$rc" -eq 0 ] || echo "exit code: $rc"
exit "$rc"
