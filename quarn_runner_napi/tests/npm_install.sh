#!/usr/bin/env bash
# npm_install.sh MODE WORK MAIN.tgz X64.tgz [NODE_EXE]
# Installs the packed packages with npm into a fresh project, offline, from
# the tarballs alone, as a user's `npm install quarn_runner` would, then uses
# the package by its name (installed_check.cjs, require and import).
#   linux  the host's npm and node: the tarballs hold their files, npm leaves
#          the platform package out, runTask throws the platform error.
#   wine   Windows npm (the host's npm-cli.js run by NODE_EXE under Wine): the
#          platform package is installed, and a traced task runs through it.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mode=$1 work=$2 main=$3 x64=$4
. "$here/../../lum_client_napi/tests/npm_install_lib.sh"
new_project "$work" quarn-runner-install-test quarn_runner "$main" quarn_runner-win32-x64 "$x64"
cp "$here/installed_check.cjs" "$project/"
flags=(install --offline --no-audit --no-fund --loglevel=warn)
cd "$project" || exit 1
case $mode in
linux)
  contents "$main" package.json README.md index.js index.mjs index.d.ts index.d.mts examples/tsc-cache.js
  contents "$x64" package.json README.md quarn_runner.node quarn_preload_windows.dll quarn_preload_windows32.dll
  npm "${flags[@]}" --cache "$work/cache" >"$work/npm.out" 2>&1 || { cat "$work/npm.out"; fail "npm install"; }
  installed quarn_runner
  node installed_check.cjs platform || fail "installed_check.cjs platform"
  ;;
wine)
  node_exe=$5
  npm_cli=$(readlink -f "$(command -v npm)")
  [[ $npm_cli == *.js ]] || { echo "skipped: the host's npm ($npm_cli) is not a script Windows node can run"; exit 77; }
  "$here/../../scripts/wine-run" "$node_exe" "$(winpath "$npm_cli")" "${flags[@]}" --cache "$(winpath "$work/cache")" \
    </dev/null >"$work/npm.out" 2>&1 || { cat "$work/npm.out"; fail "npm install (Windows npm)"; }
  installed quarn_runner quarn_runner-win32-x64
  "$here/../../scripts/wine-run" "$node_exe" installed_check.cjs windows </dev/null >"$work/check.out" 2>&1
  rc=$?
  cat "$work/check.out"
  [ $rc = 0 ] || fail "installed_check.cjs windows exited $rc"
  ;;
*) fail "unknown mode $mode" ;;
esac
echo "npm_install $mode: all checks passed"
