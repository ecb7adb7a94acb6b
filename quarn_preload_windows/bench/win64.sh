#!/usr/bin/env bash
# The DLL's Wine benchmarks, given the win64 tree: a hooked NtQueryAttributesFile
# against the unhooked call, side by side, as a ratio.
set -euo pipefail
tree=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$tree/quarn_preload_windows"
"$here/scripts/wine-run" "$tree/bin/bench_hooked_query.exe" </dev/null
