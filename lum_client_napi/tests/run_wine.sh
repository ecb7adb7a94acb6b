#!/usr/bin/env bash
# run_wine.sh WORKDIR PROGRAM [ARGS...]
# Runs a Windows program under Wine with its standard streams on files
# (node.exe under Wine fails with EBADF when one of them is a pipe), then
# prints what it wrote and exits with its exit code. WORKDIR is emptied first
# and left for the program as scratch space. LUM_NAPI_NEEDS names a file that
# another tree builds: without it the test is skipped (exit 77).
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$1; shift
if [ -n "${LUM_NAPI_NEEDS:-}" ] && [ ! -e "$LUM_NAPI_NEEDS" ]; then
  echo "skipped: $LUM_NAPI_NEEDS is missing (build its tree first)"
  exit 77
fi
rm -rf "$work"; mkdir -p "$work"
"$here/../../scripts/wine-run" "$@" </dev/null >"$work/stdout.txt" 2>"$work/stderr.txt"
rc=$?
cat "$work/stdout.txt"
cat "$work/stderr.txt" >&2
exit $rc
