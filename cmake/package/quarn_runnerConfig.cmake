# quarn_runner @PROJECT_VERSION@, as find_package(quarn_runner CONFIG) finds it:
#   quarn_runner::quarn_runner  the DLL (bin/quarn_runner.dll through lib/libquarn_runner.dll.a)
#   quarn_runner::static        the self-contained static archive (needs no C++ runtime of yours,
#                               any mingw-w64 thread model)
#   quarn_runner_TRACING_DLLS   the tracing DLLs, which go beside the module that holds the
#                               library: beside quarn_runner.dll, or beside your program when
#                               it links the static archive
#   quarn_runner_DLL            bin/quarn_runner.dll, which goes beside your program
# A C program that uses the DLL has QUARN_RUNNER_USING_DLL defined by the target.
get_filename_component(_quarn_runner_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(NOT TARGET quarn_runner::quarn_runner)
  add_library(quarn_runner::quarn_runner SHARED IMPORTED)
  set_target_properties(quarn_runner::quarn_runner PROPERTIES
    IMPORTED_LOCATION "${_quarn_runner_prefix}/bin/quarn_runner.dll"
    IMPORTED_IMPLIB "${_quarn_runner_prefix}/lib/libquarn_runner.dll.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_quarn_runner_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS QUARN_RUNNER_USING_DLL)
endif()
if(NOT TARGET quarn_runner::static)
  add_library(quarn_runner::static STATIC IMPORTED)
  # Its C++ runtime is inside it: it links as C, with the system's ntdll
  # beside the kernel32 every program has.
  set_target_properties(quarn_runner::static PROPERTIES
    IMPORTED_LOCATION "${_quarn_runner_prefix}/lib/libquarn_runner_static.a"
    IMPORTED_LINK_INTERFACE_LANGUAGES C
    INTERFACE_INCLUDE_DIRECTORIES "${_quarn_runner_prefix}/include"
    INTERFACE_LINK_LIBRARIES ntdll)
endif()

set(quarn_runner_DLL "${_quarn_runner_prefix}/bin/quarn_runner.dll")
set(quarn_runner_TRACING_DLLS "${_quarn_runner_prefix}/bin/quarn_preload_windows.dll"
                              "${_quarn_runner_prefix}/bin/quarn_preload_windows32.dll")
unset(_quarn_runner_prefix)
