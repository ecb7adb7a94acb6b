#!/usr/bin/env bash
# The DLL's Wine benchmarks, given the win64 tree: hooked NtQueryAttributesFile,
# NtCreateFile, NtSetInformationFile, NtQueryDirectoryFile, NtDuplicateObject
# and NtClose calls against the unhooked ones, side by side, as ratios.
set -euo pipefail
tree=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$tree/quarn_preload_windows"
"$here/scripts/wine-run" "$tree/bin/bench_hooked_query.exe" </dev/null
