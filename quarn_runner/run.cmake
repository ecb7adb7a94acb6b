# The runner's work itself, as quarn_run did it and now does through this
# library: the task's command line, environment and end, and the pipe's
# requests over any byte stream (portable: quarn_run_launch, quarn_run_ipc);
# the named-pipe server (quarn_run_pipe), the DLL's place and the traced start
# and wait (Windows). Included from CMakeLists.txt.
add_library(quarn_run_ipc STATIC
  src/run/runner_env.cpp
  src/run/runner_session.cpp)
target_include_directories(quarn_run_ipc PUBLIC src/run)
target_link_libraries(quarn_run_ipc PUBLIC lum_client quarn_manifest PRIVATE lum_ipc_str quarn_dump_format)

add_library(quarn_run_launch STATIC
  src/run/command_line.cpp
  src/run/start_failure.cpp
  src/run/task_end.cpp
  src/run/task_environment.cpp)
target_include_directories(quarn_run_launch PUBLIC src/run include)
# The task's environment is the one the pipe serves.
target_link_libraries(quarn_run_launch PUBLIC quarn_run_ipc quarn_shared)

quarn_test(quarn_run_launch_test
  SOURCES tests/run/command_line_test.cpp tests/run/start_failure_test.cpp tests/run/task_end_test.cpp
  LIBS quarn_run_launch)

quarn_benchmark(bench_runner_requests SOURCES bench/bench_runner_requests.cpp LIBS quarn_run_ipc)

if(NOT QUARN_WIN64)
  quarn_test(quarn_run_ipc_test
    SOURCES tests/run/runner_env_test.cpp tests/run/runner_session_test.cpp tests/run/runner_concurrency_test.cpp
    LIBS quarn_run_ipc lum_ipc_str quarn_test_support
    LABELS tsan)
endif()

if(QUARN_WIN64)
  target_sources(quarn_run_launch PRIVATE src/run/dll_location.cpp src/run/traced_task.cpp)
  target_link_libraries(quarn_run_launch PUBLIC kit PRIVATE lum_ipc_str)
  add_library(quarn_run_pipe STATIC src/run/runner_pipe.cpp)
  target_link_libraries(quarn_run_pipe PUBLIC quarn_run_ipc PRIVATE lum_ipc_str)
  # Under Wine: the pipe served in-process, and quarn_run with the client
  # probe (lum_client's tests) as its task.
  quarn_test(quarn_run_pipe_test SOURCES tests/windows/runner_pipe_test.cpp
    LIBS quarn_run_pipe lum_client lum_ipc_str quarn_test_support)
  if(TARGET quarn_run_pipe_test)
    add_dependencies(quarn_run_pipe_test quarn_run lum_client_probe quarn_preload_windows)
  endif()
endif()
