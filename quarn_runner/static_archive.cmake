# The static library as a user takes it away: libquarn_runner_static.a, one
# object that holds the C entry points, every module they stand on, and the
# C++ runtime and thread library they were built with. Its only global names
# are the header's quarn_* functions; everything else is renamed under a
# prefix of its own, so that the archive links with any mingw-w64 toolchain
# (the win32 thread model as well as the posix one), from C without a C++
# runtime, and beside a C++ program's own runtime without a clash. What stays
# undefined is what every mingw-w64 program has: the C runtime (msvcrt) and
# the system DLLs' import libraries (kernel32, ntdll).
#   cmake -DCXX=... -DNM=... -DOBJCOPY=... -DAR=... -DAPI=<archive of the entry points>
#         -DPARTS=<archive,...> -DRUNTIME=<archive,...> -DWORK=<dir> -DOUT=<archive> -P static_archive.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed:\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

string(REPLACE "," ";" PARTS "${PARTS}")
string(REPLACE "," ";" RUNTIME "${RUNTIME}")
file(MAKE_DIRECTORY ${WORK})
set(joined ${WORK}/quarn_runner_joined.o)
set(object ${WORK}/quarn_runner_static.o)

# Every entry point, and of the rest what they need (a relocatable link pulls
# archive members as a final link would).
run(${CXX} -r -nostdlib -o ${joined} -Wl,--whole-archive ${API} -Wl,--no-whole-archive
    -Wl,--start-group ${PARTS} ${RUNTIME} -Wl,--end-group)

# The names that stay: the entry points the header declares.
run(${NM} -g --defined-only ${API})
string(REGEX MATCHALL "[0-9a-f]+ T quarn_[a-z0-9_]+" entries "${out}")
list(TRANSFORM entries REPLACE "^[0-9a-f]+ T " "")
list(REMOVE_DUPLICATES entries)
if(NOT entries)
  message(FATAL_ERROR "${API} defines no quarn_ function")
endif()

# Everything else the object defines is renamed, definitions and references
# alike. (The relocatable link leaves each reference as a named symbol, so
# the names cannot simply be made local.) Weak aliases (A) and debugging
# symbols (N) keep theirs.
run(${NM} --defined-only ${joined})
string(REGEX MATCHALL "[0-9a-f]+ [BDRTWV] [^\n]+" defined "${out}")
list(TRANSFORM defined REPLACE "^[0-9a-f]+ [BDRTWV] " "")
list(REMOVE_DUPLICATES defined)
list(REMOVE_ITEM defined ${entries})
set(map "")
foreach(name IN LISTS defined)
  string(APPEND map "${name} __quarn_runner_${name}\n")
endforeach()
file(WRITE ${WORK}/quarn_runner_renames.txt "${map}")
run(${OBJCOPY} --redefine-syms=${WORK}/quarn_runner_renames.txt ${joined} ${object})

file(REMOVE ${OUT})
run(${AR} rcs ${OUT} ${object})
list(LENGTH entries count)
message(STATUS "${OUT}: ${count} quarn_ functions, the rest renamed")
