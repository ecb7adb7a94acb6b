#!/usr/bin/env bash
# The tracing DLL's load in fresh processes beside the two reference DLLs
# (one of no C runtime, the smallest mingw DLL), given a Windows tree: the
# win64 tree's quarn_preload_windows.dll or the win32 tree's
# quarn_preload_windows32.dll; further DLLs (an older build, say) are set
# beside them in the same rounds. With --bare, each load is timed in a
# process of no C runtime, which has loaded nothing but kernel32.
#   quarn_preload_windows/bench/dll_load.sh [--bare] TREE [ROUNDS] [DLL...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
mode=()
if [ "${1:-}" = --bare ]; then mode=(--bare); shift; fi
bin=$(cd "${1:?usage: dll_load.sh [--bare] TREE [ROUNDS] [DLL...]}" && pwd)/bin
shift
rounds=${1:-31}
[ $# -gt 0 ] && shift
winpath() { local p; p=$(cd "$(dirname "$1")" && pwd)/$(basename "$1"); echo "Z:${p//\//\\}"; }
dll=$bin/quarn_preload_windows.dll
[ -f "$dll" ] || dll=$bin/quarn_preload_windows32.dll
dlls=("$bin/bench_dll_ref_no_runtime.dll" "$bin/bench_dll_ref_mingw.dll" "$dll" "$@")
args=()
for d in "${dlls[@]}"; do args+=("$(winpath "$d")"); done
"$here/scripts/wine-run" "$bin/bench_dll_load.exe" "${mode[@]}" "$rounds" "${args[@]}" </dev/null
