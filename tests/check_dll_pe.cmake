# A DLL as a user receives it: it imports system DLLs only (its C and C++
# runtime are inside it), and it exports exactly its interface:
#   EXPORTS=tracing (default): DllMain by name as ordinal 2 and one more
#     entry, ordinal 1, without a name;
#   EXPORTS=quarn_api: named quarn_* functions only, none without a name,
#     and exactly those that HEADER declares with QUARN_API.
#   cmake -DOBJDUMP=... -DDLL=... [-DEXPORTS=quarn_api -DHEADER=...] -P check_dll_pe.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE pe RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p ${DLL} failed")
endif()

if(EXPORTS STREQUAL "quarn_api")
  # The runner's side: its random bytes come from the processor (bcrypt.dll
  # only where it has none, loaded at run time), its pipe's security through
  # ntdll; every further DLL costs each start its load under Wine
  # (docs/performance.md).
  set(system_dlls kernel32.dll ntdll.dll msvcrt.dll)
else()
  set(system_dlls kernel32.dll ntdll.dll msvcrt.dll api-ms-win-core-path-l1-1-0.dll)
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${pe}")
foreach(line IN LISTS imports)
  string(REGEX REPLACE "DLL Name: " "" name "${line}")
  string(TOLOWER "${name}" lower)
  if(NOT lower IN_LIST system_dlls)
    message(FATAL_ERROR "the DLL imports ${name}, which is not a system DLL")
  endif()
endforeach()

if(EXPORTS STREQUAL "quarn_api")
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(\t\\[[^\n]+\n)+" names "${pe}")
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" named "${names}")
  list(LENGTH named count)
  foreach(entry IN LISTS named)
    if(NOT entry MATCHES "^\\[ *[0-9]+\\] quarn_[a-z0-9_]+$")
      message(FATAL_ERROR "the DLL exports something that is not a quarn_ function: ${entry}")
    endif()
  endforeach()
  string(REGEX MATCH "Export Address Table -- Ordinal Base 1\n(\t\\[[^\n]+\n)+" table "${pe}")
  string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\]" ordinals "${table}")
  list(LENGTH ordinals ordinal_count)
  if(count EQUAL 0 OR NOT ordinal_count EQUAL count)
    message(FATAL_ERROR "${ordinal_count} exports, of which ${count} named: every export must be a named quarn_ function")
  endif()
  file(READ ${HEADER} header)
  string(REGEX MATCHALL "QUARN_API [^;(]*[ *](quarn_[a-z0-9_]+)\\(" declared "${header}")
  list(TRANSFORM declared REPLACE "^.*[ *](quarn_[a-z0-9_]+)\\($" "\\1")
  list(TRANSFORM named REPLACE "^\\[ *[0-9]+\\] " "")
  list(SORT declared)
  list(SORT named)
  if(NOT declared STREQUAL named)
    message(FATAL_ERROR "the header declares ${declared}\nthe DLL exports ${named}")
  endif()
  message(STATUS "imports: ${imports}; exports: ${count} quarn_ functions, as the header declares")
  return()
endif()

string(REGEX MATCH "Export Address Table -- Ordinal Base 1\n(\t\\[[^\n]+\n)+" table "${pe}")
string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\]" ordinals "${table}")
if(NOT ordinals STREQUAL "+base[   1];+base[   2]")
  message(FATAL_ERROR "exports are not ordinals 1 and 2: ${ordinals}")
endif()
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(\t\\[[^\n]+\n)+" names "${pe}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" named "${names}")
# objdump numbers a name by its ordinal less the base: [1] is ordinal 2.
if(NOT named STREQUAL "[   1] DllMain")
  message(FATAL_ERROR "named exports are not exactly DllMain as ordinal 2: ${named}")
endif()
message(STATUS "imports: ${imports}; exports: ordinals 1 (no name) and 2 (DllMain)")
