#!/usr/bin/env bash
# The channel's Wine benchmark, given the win64 tree: the append beside a
# plain copy, in a 64-bit process and (when the win32 tree is built) in a
# 32-bit one, which reaches the channel through windows of the file.
set -euo pipefail
tree=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
"$here/scripts/wine-run" "$tree/bin/append_ratio.exe" </dev/null
win32=${QUARN_BENCH_WIN32_TREE:-$here/build/win32}
if [ -x "$win32/bin/append_ratio.exe" ]; then
  "$here/scripts/wine-run" "$win32/bin/append_ratio.exe" </dev/null
else
  echo "(no win32 tree at $win32: the 32-bit append is not measured)"
fi
