# The runner's work itself, as quarn_run did it and now does through this
# library: the task's command line, environment and end, and the pipe's
# requests over any byte stream (portable: quarn_runner_launch,
# quarn_runner_ipc); the named-pipe server (quarn_runner_pipe), the DLL's
# place and the traced start and wait (Windows). Included from
# CMakeLists.txt. Their headers are the library's own (src/run): a command
# sees only include/quarn_runner/.
add_library(quarn_runner_ipc STATIC
  src/run/runner_env.cpp
  src/run/runner_session.cpp)
target_include_directories(quarn_runner_ipc PUBLIC include PRIVATE src)
target_link_libraries(quarn_runner_ipc PUBLIC lum_client quarn_runner_manifest
                      PRIVATE lum_ipc_str quarn_runner_listing)

add_library(quarn_runner_launch STATIC
  src/run/command_line.cpp
  src/run/start_failure.cpp
  src/run/task_end.cpp
  src/run/task_environment.cpp)
target_include_directories(quarn_runner_launch PUBLIC include PRIVATE src)
# The task's environment is the one the pipe serves.
target_link_libraries(quarn_runner_launch PUBLIC quarn_runner_ipc quarn_shared PRIVATE lum_ipc_str)

quarn_test(quarn_runner_launch_test
  SOURCES tests/run/command_line_test.cpp tests/run/start_failure_test.cpp tests/run/task_end_test.cpp
  LIBS quarn_runner_launch)

quarn_benchmark(bench_runner_requests SOURCES bench/bench_runner_requests.cpp LIBS quarn_runner_ipc)

if(NOT QUARN_WIN64)
  quarn_test(quarn_runner_ipc_test
    SOURCES tests/run/runner_env_test.cpp tests/run/runner_session_test.cpp tests/run/runner_concurrency_test.cpp
    LIBS quarn_runner_ipc quarn_runner_listing lum_ipc_str quarn_test_support
    LABELS tsan)
endif()

if(QUARN_WIN64)
  target_sources(quarn_runner_launch PRIVATE src/run/dll_location.cpp src/run/traced_task.cpp)
  target_link_libraries(quarn_runner_launch PUBLIC kit PRIVATE lum_ipc_str)
  # The task's pipes: the runner pipe, and the placement service for the
  # 64-bit children of its 32-bit processes, which the traced start starts.
  add_library(quarn_runner_pipe STATIC src/run/runner_pipe.cpp src/run/placement_service.cpp src/run/pipe_listening.cpp)
  target_include_directories(quarn_runner_pipe PRIVATE src)
  target_link_libraries(quarn_runner_pipe PUBLIC quarn_runner_ipc kit PRIVATE lum_ipc_str quarn_pipe_admission)
  target_link_libraries(quarn_runner_launch PRIVATE quarn_runner_pipe)
  # Under Wine: the pipe served in-process, and quarn_run with the client
  # probe (lum_client's tests) as its task.
  quarn_test(quarn_runner_pipe_test SOURCES tests/windows/runner_pipe_test.cpp
    LIBS quarn_runner_pipe lum_client lum_ipc_str quarn_test_support)
  # Another process of the runner's user adding instances of a task's pipe.
  add_executable(pipe_impostor tests/windows/pipe_impostor.cpp)
  target_link_options(pipe_impostor PRIVATE -municode)
  target_link_libraries(pipe_impostor PRIVATE lum_client)
  if(TARGET quarn_runner_pipe_test)
    target_link_libraries(quarn_runner_pipe_test PRIVATE advapi32)
    add_dependencies(quarn_runner_pipe_test quarn_run lum_client_probe pipe_impostor quarn_preload_windows)
  endif()
endif()

# The library's own tests and benchmarks see its inner headers.
foreach(inner quarn_runner_launch_test quarn_runner_ipc_test quarn_runner_pipe_test bench_runner_requests)
  if(TARGET ${inner})
    target_include_directories(${inner} PRIVATE src)
  endif()
endforeach()
