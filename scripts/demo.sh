#!/usr/bin/env bash
# The main job for now: a Windows program fills a channel file through the
# real open and append, and quarn_dump shows what it holds, as text and as
# JSON lines. Runs the win64 tree's programs under Wine.
#   QUARN_DEMO_TREE  build tree to take the programs from (default build/win64)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tree=${QUARN_DEMO_TREE:-$root/build/win64}
bin=$tree/bin
for exe in quarn_demo_writer.exe quarn_dump.exe; do
  [ -f "$bin/$exe" ] || { echo "demo: $bin/$exe is missing: build the win64 tree first" >&2; exit 1; }
done
work=$tree/demo
mkdir -p "$work"
channel=$work/channel.bin
winpath() { echo "Z:${1//\//\\}"; }

echo "== a traced process appends a few records to $channel"
"$root/scripts/wine-run" "$bin/quarn_demo_writer.exe" "$(winpath "$channel")" </dev/null
echo "   $(stat -c '%s bytes, %b blocks of %B on disk (sparse)' "$channel")"
echo
echo "== quarn_dump $channel"
"$root/scripts/wine-run" "$bin/quarn_dump.exe" "$(winpath "$channel")" </dev/null
echo
echo "== quarn_dump --json $channel"
"$root/scripts/wine-run" "$bin/quarn_dump.exe" --json "$(winpath "$channel")" </dev/null
