#!/usr/bin/env bash
# npm_install.sh MODE WORK MAIN.tgz X64.tgz IA32.tgz [NODE_EXE ARCH QUARN_RUN]
# Installs the packed packages with npm into a fresh project in WORK, offline,
# from the tarballs alone, as a user's `npm install lum_client_napi` would,
# then uses the package by its name, through require and through import.
#   linux  the host's npm and node: each tarball holds its files, the
#          install succeeds and leaves both platform packages out, require
#          and import work, load() throws the platform error.
#   wine   the host's npm run by the Windows NODE_EXE under Wine (Windows npm):
#          it installs the package for ARCH (x64 or ia32) alone; then both
#          checks run in NODE_EXE as tasks of QUARN_RUN, and load() talks to
#          the runner.
# The project's overrides point the platform packages at their tarballs, in
# place of a registry. Prints the time of each step. A tarball that another
# tree makes and that is not there yet skips the test (exit 77).
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mode=$1 work=$2 main=$3 x64=$4 ia32=$5
for f in "$main" "$x64" "$ia32"; do
  [ -f "$f" ] || { echo "skipped: $f is missing (build its tree first)"; exit 77; }
done

. "$here/npm_install_lib.sh"
now_ms() { date +%s%3N; }

new_project "$work" lum-napi-install-test lum_client_napi "$main" \
  lum_client_napi-win32-x64 "$x64" lum_client_napi-win32-ia32 "$ia32"
cp "$here/js/installed_check.cjs" "$here/js/installed_check.mjs" "$here/js/installed_expect.cjs" "$project/"
npm_flags=(install --offline --no-audit --no-fund --loglevel=warn)

case $mode in
linux)
  contents "$main" package.json README.md index.js index.mjs index.d.ts index.d.mts
  contents "$x64" package.json README.md lum_client_napi.node
  contents "$ia32" package.json README.md lum_client_napi.node
  cd "$project" || exit 1
  start=$(now_ms)
  npm "${npm_flags[@]}" --cache "$work/cache" >"$work/npm.out" 2>"$work/npm.err"
  rc=$?
  echo "npm install (Linux npm): $(($(now_ms) - start)) ms, exit $rc"
  cat "$work/npm.out" "$work/npm.err"
  [ $rc = 0 ] || fail "npm install exited $rc"
  [ ! -s "$work/npm.err" ] || fail "npm install wrote to standard error"
  installed lum_client_napi
  # Both platform packages are known to the lockfile, as optional, with their
  # os and cpu: npm skipped them, it did not miss them.
  node -e '
    const lock = require("./package-lock.json").packages;
    for (const arch of ["x64", "ia32"]) {
      const p = lock[`node_modules/lum_client_napi-win32-${arch}`];
      if (!p || !p.optional || p.os.join() !== "win32" || p.cpu.join() !== arch) {
        console.log(`FAIL: lockfile entry of lum_client_napi-win32-${arch}: ${JSON.stringify(p)}`);
        process.exit(1);
      }
    }
    console.log("ok package-lock.json lists both platform packages as optional, for win32 x64 and ia32");
  ' || exit 1
  for check in installed_check.cjs installed_check.mjs; do
    start=$(now_ms)
    node "$check" platform || fail "$check"
    echo "$check: $(($(now_ms) - start)) ms"
  done
  ;;
wine)
  node_exe=$6 arch=$7 runner=$8
  [ -f "$node_exe" ] || { echo "skipped: $node_exe is missing (npm ci --force)"; exit 77; }
  npm_cli=$(readlink -f "$(command -v npm)")
  [[ $npm_cli == *.js ]] || { echo "skipped: the host's npm ($npm_cli) is not a script Windows node can run"; exit 77; }
  cd "$project" || exit 1
  # node.exe under Wine wants files, not pipes, for its standard streams.
  start=$(now_ms)
  "$here/../../scripts/wine-run" "$node_exe" "$(winpath "$npm_cli")" "${npm_flags[@]}" \
    --cache "$(winpath "$work/cache")" </dev/null >"$work/npm.out" 2>"$work/npm.err"
  rc=$?
  echo "npm install (Windows npm under Wine, $arch node.exe): $(($(now_ms) - start)) ms, exit $rc"
  cat "$work/npm.out" "$work/npm.err"
  [ $rc = 0 ] || fail "npm install exited $rc"
  grep -q ERR "$work/npm.err" && fail "npm install reported an error"
  installed lum_client_napi "lum_client_napi-win32-$arch"
  for check in installed_check.cjs installed_check.mjs; do
    start=$(now_ms)
    "$here/../../scripts/wine-run" "$runner" --env LUMQ_A=alpha -o "$(winpath "$work/$check.trace")" -- \
      "$node_exe" "$check" task "$arch" </dev/null >"$work/$check.out" 2>"$work/$check.err"
    rc=$?
    cat "$work/$check.out" "$work/$check.err"
    echo "$check in a task ($arch): $(($(now_ms) - start)) ms, exit $rc"
    [ $rc = 0 ] || fail "$check exited $rc"
    grep -qi "lum_client_napi-win32-$arch.lum_client_napi.node" "$work/$check.trace" ||
      fail "the task's trace has no read of the $arch addon"
  done
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
echo "npm_install $mode: all checks passed"
