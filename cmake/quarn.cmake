# Shared build rules for both trees.

# QUARN_WINDOWS: a Windows tree, built with mingw-w64 and tested under Wine.
# QUARN_WIN64 / QUARN_WIN32: which of the two. The win32 tree builds only what
# a 32-bit process of a task runs (the kit, the DLL, the addon and their tests).
set(QUARN_WINDOWS OFF)
set(QUARN_WIN64 OFF)
set(QUARN_WIN32 OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(QUARN_WINDOWS ON)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(QUARN_WIN32 ON)
  else()
    set(QUARN_WIN64 ON)
  endif()
endif()

option(QUARN_FUZZ "Build the libFuzzer targets (clang host tree only)" OFF)
option(QUARN_BENCH "Build the benchmarks (host tree)" ON)
set(QUARN_SANITIZE "" CACHE STRING "Sanitizers for the host tree: address,undefined or thread")
# Trees that exist for one kind of check (TSan, fuzzing) build only the tests
# that carry this label, so that a 2-core CI machine does not build everything
# four times.
set(QUARN_TEST_LABEL "" CACHE STRING "Build only the quarn_test targets with this label")

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(QUARN_WINDOWS)
  # Everything links its C and C++ runtime statically: a user installs nothing
  # beside the DLL or the addon, and the binaries import only system DLLs.
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0A00)
  add_link_options(-static -static-libgcc -static-libstdc++)
  if(QUARN_WIN32)
    # A .def file names an export as it is spelled in C++ (DllMain, the
    # kit's helper entry); 32-bit symbols of stdcall functions carry an @N
    # suffix, which the linker then matches (and says so unless asked to).
    add_link_options(-Wl,--enable-stdcall-fixup)
  endif()
  # Programs, the DLL and the addon land side by side, so that the runner
  # finds the DLL next to itself and tests find the programs they drive.
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  find_package(Threads)
  # GoogleTest for the Windows tree, built from the sources Debian ships.
  if(BUILD_TESTING AND EXISTS /usr/src/googletest/CMakeLists.txt AND NOT TARGET gtest)
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  endif()
else()
  if(QUARN_SANITIZE)
    add_compile_options(-fsanitize=${QUARN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${QUARN_SANITIZE})
  endif()
  if(BUILD_TESTING)
    find_package(GTest REQUIRED)
  endif()
  if(QUARN_BENCH)
    find_package(benchmark QUIET)
  endif()
endif()

# quarn_test(NAME SOURCES... LIBS ... [LABELS ...]): one GoogleTest executable,
# one CTest entry. In the win64 tree CTest runs it under Wine through the
# emulator. The host-tsan tree runs only the tests labelled "tsan".
function(quarn_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  if(QUARN_TEST_LABEL AND NOT QUARN_TEST_LABEL IN_LIST T_LABELS)
    # Still a target, so that callers may add properties to it; just not built or run here.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY QUARN_CHECK_TARGETS ${name})
  add_test(NAME ${name} COMMAND ${name})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# quarn_fuzzer(NAME SOURCES... LIBS ...): a libFuzzer target (clang host tree).
function(quarn_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT QUARN_FUZZ OR QUARN_WINDOWS)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_property(GLOBAL APPEND PROPERTY QUARN_CHECK_TARGETS ${name})
  # CI runs every fuzzer for a bounded time; a crash, leak or UB report fails it.
  # libFuzzer writes new inputs into the first corpus folder: that one lives in
  # the build tree, and the seeds in the source tree are only read.
  set(work_corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus/${name})
  file(MAKE_DIRECTORY ${work_corpus})
  set(seeds)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  endif()
  add_test(NAME ${name} COMMAND ${name} -max_total_time=10 -timeout=5 ${work_corpus} ${seeds})
endfunction()

# quarn_benchmark(NAME SOURCES... LIBS ...): a Google Benchmark program, never a test.
function(quarn_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(QUARN_WINDOWS OR NOT QUARN_BENCH OR NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()

# quarn_winpath(OUT path): the Windows spelling (Z:\...) of a host path, for
# arguments handed to programs that run under Wine.
function(quarn_winpath out path)
  string(REPLACE "/" "\\" p "${path}")
  set(${out} "Z:${p}" PARENT_SCOPE)
endfunction()

# quarn_own_start_files(TARGET), 32-bit tree: the binary's first start file
# is our own (start_files/frame_registration32.c) instead of the compiler's
# crtbegin.o, which asks by name whether the shared libgcc DLL is loaded: under
# Wine that look-up searches the disk (every folder of PATH), about 0.6 ms of
# every process that loads the binary. The driver takes crtbegin.o from the
# first -B folder that holds one; the other start files stay the compiler's.
if(QUARN_WIN32)
  set(QUARN_START_FILES_DIR ${CMAKE_BINARY_DIR}/start_files)
  set(quarn_start_file_source ${CMAKE_CURRENT_LIST_DIR}/start_files/frame_registration32.c)
  add_custom_command(
    OUTPUT ${QUARN_START_FILES_DIR}/crtbegin.o
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUARN_START_FILES_DIR}
    # No unwind tables of its own: its empty array must be the first thing
    # this object puts into .eh_frame.
    COMMAND ${CMAKE_C_COMPILER} -O2 -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-exceptions
            -c ${quarn_start_file_source} -o ${QUARN_START_FILES_DIR}/crtbegin.o
    DEPENDS ${quarn_start_file_source}
    VERBATIM)
  add_custom_target(quarn_start_files DEPENDS ${QUARN_START_FILES_DIR}/crtbegin.o)
endif()
function(quarn_own_start_files target)
  if(NOT QUARN_WIN32)
    return()
  endif()
  add_dependencies(${target} quarn_start_files)
  target_link_options(${target} PRIVATE -B${QUARN_START_FILES_DIR}/)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${QUARN_START_FILES_DIR}/crtbegin.o)
endfunction()

# quarn_deliverable(TARGET): a binary that users take away (the DLL, the addon,
# the runner). Outside Debug builds it is linked stripped: about a tenth of the
# size (the DLL 2.2 MB -> 0.24 MB), and the DLL is mapped into every process.
# A 32-bit one gets our own first start file (quarn_own_start_files).
function(quarn_deliverable target)
  if(QUARN_WINDOWS AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_link_options(${target} PRIVATE -s)
  endif()
  quarn_own_start_files(${target})
endfunction()

# The win64 tree's tests of 32-bit processes run the win32 tree's programs and
# DLL from here (scripts/dev test builds win32 first).
set(QUARN_WIN32_BIN_DIR "" CACHE PATH "bin folder of the win32 tree, for the win64 tree's 32-bit tests")
