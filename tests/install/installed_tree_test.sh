#!/usr/bin/env bash
# The win64 tree as a user receives it: `cmake --install` into a fresh prefix
# gives exactly the files below; the runner guide's example builds over it
# four ways (plain CMake and pkg-config, each against the DLL and against the
# static archive) with Debian's default mingw-w64 C compiler, and each of the
# four, in a folder holding only the guide's deployment list, traces cmd.exe
# under Wine; a C++ program links the static archive beside its own runtime;
# the installed quarn_run and quarn_dump run and give their version.
#   tests/install/installed_tree_test.sh BUILD_DIR SOURCE_DIR WORK_DIR VERSION
set -euo pipefail
build=$1 src=$2 work=$3 version=$4
cc=x86_64-w64-mingw32-gcc-win32
wine_run=$src/scripts/wine-run
example=$src/quarn_runner/examples/trace_command.c
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }

expected="bin/quarn_dump.exe
bin/quarn_preload_windows.dll
bin/quarn_preload_windows32.dll
bin/quarn_run.exe
bin/quarn_runner.dll
include/quarn_runner/quarn_runner.h
lib/cmake/quarn_runner/quarn_runnerConfig.cmake
lib/cmake/quarn_runner/quarn_runnerConfigVersion.cmake
lib/libquarn_runner.dll.a
lib/libquarn_runner_static.a
lib/pkgconfig/quarn_runner.pc
lib/pkgconfig/quarn_runner_static.pc"
files=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$files" = "$expected" ] || fail "the installed files are
$files
expected
$expected"
# The static archive's own global names are the header's functions, nothing
# else (the rest carries the archive's prefix), so no name of a program's
# own or of its C++ runtime can clash with it.
declared=$(grep -oE 'QUARN_API [^;(]*[ *]quarn_[a-z0-9_]+\(' "$prefix/include/quarn_runner/quarn_runner.h" |
           grep -oE 'quarn_[a-z0-9_]+\($' | tr -d '(' | LC_ALL=C sort)
globals=$(x86_64-w64-mingw32-nm -g --defined-only "$prefix/lib/libquarn_runner_static.a" |
          awk 'NF == 3 && $2 != "A" && $3 !~ /^__quarn_runner_/ {print $3}' | LC_ALL=C sort)
[ "$globals" = "$declared" ] || fail "the static archive's global names are
$globals
not the header's
$declared"
echo "installed files:"
(cd "$prefix" && find . -type f -printf '  %P %s\n' | LC_ALL=C sort)

# Plain CMake: find_package(quarn_runner CONFIG), both targets.
cmake -S "$src/tests/install/consumer" -B "$work/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$src/tests/install/consumer/mingw64-default.cmake" \
      -DCMAKE_PREFIX_PATH="$prefix" -DEXAMPLE="$example" >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log"; fail "configuring the CMake consumer"; }
cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "building the CMake consumer"; }

# pkg-config: the lines the guide gives, nothing of the host's own .pc files.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
unset PKG_CONFIG_PATH
for variant in dll static; do
  pc=quarn_runner; [ $variant = static ] && pc=quarn_runner_static
  [ "$(pkg-config --modversion $pc)" = "$version" ] || fail "pkg-config --modversion $pc is not $version"
  mkdir -p "$work/pkg-config/$variant"
  # shellcheck disable=SC2046
  $cc -O2 $(pkg-config --cflags $pc) "$example" -municode -o "$work/pkg-config/$variant/trace_command.exe" \
      $(pkg-config --libs $pc) || fail "compiling with pkg-config $pc"
  cp "$prefix/bin/quarn_preload_windows.dll" "$prefix/bin/quarn_preload_windows32.dll" "$work/pkg-config/$variant/"
  [ $variant = dll ] && cp "$prefix/bin/quarn_runner.dll" "$work/pkg-config/$variant/"
done

# A C++ program of its own runtime (Debian's default g++, win32 thread model)
# over the static archive: no name clashes, both runtimes at work.
cxx_dir=$work/pkg-config/cxx
mkdir -p "$cxx_dir"
# shellcheck disable=SC2046
x86_64-w64-mingw32-g++-win32 -O2 -static $(pkg-config --cflags quarn_runner_static) \
    "$src/tests/install/consumer/cxx_user.cpp" -o "$cxx_dir/cxx_user.exe" $(pkg-config --libs quarn_runner_static) ||
  fail "linking a C++ program with the static archive"
out=$("$wine_run" "$cxx_dir/cxx_user.exe" | tr -d '\r') || fail "the C++ program failed: $out"
[ "$out" = "quarn_runner $version ok" ] || fail "the C++ program printed '$out'"
echo "pkg-config/static from C++ (g++, win32 thread model, -static): links and runs"

# Each build: what it imports, and a real traced run in its own folder.
for way in cmake pkg-config; do
  for variant in dll static; do
    dir=$work/$way/$variant
    exe=$dir/trace_command.exe
    [ -f "$exe" ] || fail "$way/$variant: no trace_command.exe"
    imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
    case "$variant:$imports" in
      dll:*quarn_runner.dll*) ;;
      static:*quarn_runner.dll*) fail "$way/static imports quarn_runner.dll" ;;
      dll:*) fail "$way/dll does not import quarn_runner.dll: $imports" ;;
    esac
    for dll in $imports; do
      case $dll in kernel32.dll|msvcrt.dll|ntdll.dll|quarn_runner.dll) ;; *) fail "$way/$variant imports $dll" ;; esac
    done
    set +e
    (cd "$dir" && "$wine_run" ./trace_command.exe cmd /c "echo traced> out.txt & exit 7") >"$dir/manifest.json" 2>"$dir/stderr.txt"
    rc=$?
    set -e
    [ $rc -eq 7 ] || { cat "$dir/stderr.txt"; fail "$way/$variant exited $rc, not cmd's 7"; }
    grep -q '"complete": true' "$dir/manifest.json" || fail "$way/$variant: the manifest is not complete"
    grep -q '"producer": "quarn_runner '"$version"'"' "$dir/manifest.json" || fail "$way/$variant: no producer $version"
    grep -q 'out.txt", "state": "file"' "$dir/manifest.json" || fail "$way/$variant: out.txt is not an output"
    echo "$way/$variant: $(stat -c %s "$exe") bytes, imports $imports, cmd traced (exit 7, out.txt an output)"
  done
done

# The installed commands.
for cmd in quarn_run quarn_dump; do
  out=$("$wine_run" "$prefix/bin/$cmd.exe" --version | tr -d '\r')
  [ "$out" = "$cmd $version" ] || fail "$cmd --version gave '$out'"
done
set +e
"$wine_run" "$prefix/bin/quarn_run.exe" -o - -- cmd /c "exit 3" >"$work/quarn_run.txt"
rc=$?
set -e
[ $rc -eq 3 ] || fail "the installed quarn_run exited $rc, not cmd's 3"
grep -q "records" "$work/quarn_run.txt" || fail "the installed quarn_run printed no listing"
# A 32-bit program: traced through the installed 32-bit twin.
set +e
"$wine_run" "$prefix/bin/quarn_run.exe" -- 'C:\windows\syswow64\cmd.exe' /c "exit 4" >"$work/quarn_run32.txt"
rc=$?
set -e
[ $rc -eq 4 ] || fail "the installed quarn_run exited $rc for a 32-bit cmd, not its 4"
grep -qi 'syswow64' "$work/quarn_run32.txt" || fail "the 32-bit cmd's records are missing"
# An exit code past 255 reaches a Unix parent of Wine as its low 8 bits; the
# manifest keeps the whole code (what the README's table says).
set +e
(cd "$work" && "$wine_run" "$prefix/bin/quarn_run.exe" -o NUL --manifest m300.json -- cmd /c "exit 300")
rc=$?
set -e
[ $rc -eq 44 ] || fail "exit 300 arrived as $rc, not 44"
grep -q '"exit_code": 300,' "$work/m300.json" || fail "the manifest does not keep exit code 300"
echo "installed quarn_run and quarn_dump: version $version; quarn_run traced cmd, 64- and 32-bit (exit 3, 4; exit 300 as 44, 300 in the manifest)"
