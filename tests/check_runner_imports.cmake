# quarn_run imports kernel32, ntdll and msvcrt only. Every other DLL is loaded
# at each run's start, and some cost more than the rest of the runner's own
# work: under Wine user32.dll takes 14 to 27 ms to load, bcrypt.dll 4 to 12,
# advapi32.dll 2 to 5 (docs/performance.md).
#   cmake -DOBJDUMP=... -DEXE=... -P check_runner_imports.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE pe RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p ${EXE} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${pe}")
foreach(line IN LISTS imports)
  string(REGEX REPLACE "DLL Name: " "" name "${line}")
  string(TOLOWER "${name}" lower)
  if(NOT lower MATCHES "^(kernel32|ntdll|msvcrt)\\.dll$")
    message(FATAL_ERROR "quarn_run imports ${name}, which every run would load at its start")
  endif()
endforeach()
