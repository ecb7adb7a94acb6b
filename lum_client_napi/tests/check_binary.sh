#!/usr/bin/env bash
# check_binary.sh ADDON FUNCTION_LIST NODE_API_DEF NODE_EXE
# What a user's machine needs of the addon: it imports system DLLs only, it
# exports napi_register_module_v1 alone, and every Node-API function it binds
# at run time (the list in FUNCTION_LIST) is exported by the pinned node.exe
# and listed in node-api-headers' export list. Wine loads an addon whatever
# it lacks, so this is checked here rather than left to a crash on first use.
set -euo pipefail
addon=$1 list=$2 def=$3 node=$4
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
failed=0

imports=$("$objdump" -p "$addon" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
for dll in $imports; do
  case $dll in
    kernel32.dll|ntdll.dll|msvcrt.dll|kernelbase.dll|advapi32.dll|api-ms-win-*.dll) ;;
    *) echo "FAIL: imports $dll, which is not a system DLL"; failed=1 ;;
  esac
done
echo "imports: $(echo $imports)"

exports=$("$objdump" -p "$addon" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\t\[ *[0-9]*\] //p')
if [ "$exports" != "napi_register_module_v1" ]; then
  echo "FAIL: exports are [$exports], expected napi_register_module_v1 alone"; failed=1
fi

functions=$(grep -o 'X(napi_[a-z0-9_]*)' "$list" | sed 's/X(\(.*\))/\1/' | sort -u)
[ -n "$functions" ] || { echo "FAIL: no functions found in $list"; exit 1; }
host_exports=$("$objdump" -p "$node" | sed -n 's/^\t\[ *[0-9]*\] \(napi_[a-z0-9_]*\)$/\1/p' | sort -u)
for f in $functions; do
  grep -qx "$f" <<<"$host_exports" || { echo "FAIL: $f is not exported by $node"; failed=1; }
  grep -qx "$f" "$def" || { echo "FAIL: $f is not in $def"; failed=1; }
done
echo "Node-API functions bound: $(echo $functions | wc -w), all exported by the pinned node.exe: $([ $failed = 0 ] && echo yes || echo no)"
exit $failed
