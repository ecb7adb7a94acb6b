# Sourced by the install tests of the packed npm packages (lum_client_napi's
# and quarn_runner's tests/npm_install.sh): a fresh project that depends on
# a package's tarball, and the checks of what npm packed and installed.

fail() { echo "FAIL: $*"; exit 1; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# new_project WORK PROJECT MAIN MAIN.tgz [PLATFORM PLATFORM.tgz]...: a project
# named PROJECT in WORK/project (set as $project) that depends on MAIN from
# its tarball; the overrides point each PLATFORM package at its tarball, in
# place of a registry. The tarballs are copied to the project's packs/.
new_project() {
  local work=$1 name=$2 main=$3 main_tgz=$4; shift 4
  rm -rf "$work"; mkdir -p "$work/project/packs"
  project=$work/project
  cp "$main_tgz" "$project/packs/"
  local overrides= sep=
  while [ $# -ge 2 ]; do
    cp "$2" "$project/packs/"
    overrides+="$sep\"$1\": \"file:packs/$(basename "$2")\""
    sep=', '
    shift 2
  done
  cat >"$project/package.json" <<JSON
{
  "name": "$name",
  "version": "1.0.0",
  "private": true,
  "dependencies": { "$main": "file:packs/$(basename "$main_tgz")" },
  "overrides": { $overrides }
}
JSON
}

# installed NAME...: exactly these packages whose names begin with the first
# NAME are in the project's node_modules.
installed() {
  local found
  found=$(cd "$project/node_modules" && ls -d "$1"* 2>/dev/null | tr '\n' ' ')
  [ "$found" = "$* " ] || fail "node_modules holds [$found], expected [$* ]"
  echo "ok node_modules holds $*"
}

# contents TARBALL FILE...: npm packed exactly these files.
contents() {
  local tarball=$1; shift
  local found expected
  found=$(tar tzf "$tarball" | sort | tr '\n' ' ')
  expected=$(printf 'package/%s\n' "$@" | sort | tr '\n' ' ')
  [ "$found" = "$expected" ] || fail "$(basename "$tarball") holds [$found], expected [$expected]"
  echo "ok $(basename "$tarball"): $* ($(stat -c %s "$tarball") bytes)"
}
