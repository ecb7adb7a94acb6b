# What `cmake --install build/win64 --prefix DIR` lays out (win64 tree only):
#   include/quarn_runner/quarn_runner.h   the C interface, the only header a caller needs
#   lib/libquarn_runner.dll.a             import library of bin/quarn_runner.dll
#   lib/libquarn_runner_static.a          the self-contained static archive
#   lib/cmake/quarn_runner/               find_package(quarn_runner CONFIG)
#   lib/pkgconfig/quarn_runner.pc         the DLL; quarn_runner_static.pc the archive
#   bin/                                  quarn_runner.dll, quarn_run.exe, quarn_dump.exe and
#                                         both tracing DLLs (the 32-bit one from the win32 tree)
# Every path inside the package files is relative to the files themselves, so
# the installed tree may be moved or copied elsewhere.
if(NOT QUARN_WIN64 OR NOT TARGET quarn_runner_dll OR NOT TARGET quarn_run)
  return()
endif()

# Without the 32-bit twin, the 32-bit processes of a task would run untraced:
# an install without it is refused, before anything is copied, rather than
# left quietly incomplete.
set(quarn_twin_dll "${QUARN_WIN32_BIN_DIR}/quarn_preload_windows32.dll")
install(CODE "
  if(NOT EXISTS \"${quarn_twin_dll}\")
    message(FATAL_ERROR \"the 32-bit tracing DLL quarn_preload_windows32.dll is not in the win32 tree's bin \"
                        \"folder (QUARN_WIN32_BIN_DIR: '${QUARN_WIN32_BIN_DIR}'): build the win32 tree first \"
                        \"(cmake --preset win32 && cmake --build --preset win32), then install again\")
  endif()")

install(FILES ${PROJECT_SOURCE_DIR}/quarn_runner/include/quarn_runner/quarn_runner.h
        DESTINATION include/quarn_runner)
install(FILES $<TARGET_LINKER_FILE:quarn_runner_dll> ${CMAKE_BINARY_DIR}/bin/libquarn_runner_static.a
        DESTINATION lib)
install(FILES $<TARGET_FILE:quarn_runner_dll> $<TARGET_FILE:quarn_run> $<TARGET_FILE:quarn_dump>
              $<TARGET_FILE:quarn_preload_windows>
        DESTINATION bin)
install(FILES ${quarn_twin_dll} DESTINATION bin)

include(CMakePackageConfigHelpers)
set(quarn_package_dir ${CMAKE_BINARY_DIR}/package)
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/quarn_runnerConfig.cmake
               ${quarn_package_dir}/quarn_runnerConfig.cmake @ONLY)
# 0.x: a minor version may change the interface, so only the same minor version fits.
write_basic_package_version_file(${quarn_package_dir}/quarn_runnerConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${quarn_package_dir}/quarn_runnerConfig.cmake ${quarn_package_dir}/quarn_runnerConfigVersion.cmake
        DESTINATION lib/cmake/quarn_runner)
foreach(pc quarn_runner quarn_runner_static)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package/${pc}.pc.in ${quarn_package_dir}/${pc}.pc @ONLY)
  install(FILES ${quarn_package_dir}/${pc}.pc DESTINATION lib/pkgconfig)
endforeach()
