# The DLL as a user receives it: it imports system DLLs only (its C and C++
# runtime are inside it), and it exports DllMain by name as ordinal 2 and one
# more entry, ordinal 1, without a name.
#   cmake -DOBJDUMP=... -DDLL=... -P check_dll_pe.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE pe RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p ${DLL} failed")
endif()

set(system_dlls kernel32.dll ntdll.dll msvcrt.dll api-ms-win-core-path-l1-1-0.dll)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${pe}")
foreach(line IN LISTS imports)
  string(REGEX REPLACE "DLL Name: " "" name "${line}")
  string(TOLOWER "${name}" lower)
  if(NOT lower IN_LIST system_dlls)
    message(FATAL_ERROR "the DLL imports ${name}, which is not a system DLL")
  endif()
endforeach()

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
