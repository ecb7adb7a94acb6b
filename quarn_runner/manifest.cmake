# The dependency manifest: quarn_runner_manifest holds what needs no Windows
# (the reduction of records into entries, the JSON form) and is built and
# tested in every tree; quarn_runner_manifest_windows is its Windows edge (the
# state of a path after the run, the manifest file). Included from
# CMakeLists.txt.
add_library(quarn_runner_manifest STATIC
  src/manifest/manifest_json.cpp
  src/manifest/path_key.cpp
  src/manifest/reduction.cpp)
target_include_directories(quarn_runner_manifest PUBLIC include PRIVATE src)
target_link_libraries(quarn_runner_manifest PUBLIC quarn_shared PRIVATE quarn_runner_listing lum_ipc_str quarn_version)

if(QUARN_WIN64)
  add_library(quarn_runner_manifest_windows STATIC src/windows/manifest_windows.cpp)
  target_link_libraries(quarn_runner_manifest_windows PUBLIC quarn_runner_manifest quarn_runner_listing PRIVATE lum_ipc_str)
  quarn_test(quarn_runner_manifest_windows_test SOURCES tests/windows/manifest_windows_test.cpp
             LIBS quarn_runner_manifest_windows quarn_test_support)
endif()

if(NOT QUARN_WIN64)
  quarn_test(quarn_runner_manifest_test
    SOURCES tests/path_key_test.cpp tests/reduction_test.cpp tests/json_check.cpp
    LIBS quarn_runner_manifest quarn_test_support quarn_version)
  if(TARGET quarn_runner_manifest_test)
    target_include_directories(quarn_runner_manifest_test PRIVATE src tests)
  endif()
  quarn_benchmark(bench_manifest SOURCES bench/bench_manifest.cpp LIBS quarn_runner_manifest)
endif()
quarn_fuzzer(fuzz_manifest SOURCES fuzz/fuzz_manifest.cpp tests/json_check.cpp LIBS quarn_runner_manifest)
if(TARGET fuzz_manifest)
  target_include_directories(fuzz_manifest PRIVATE tests)
endif()
