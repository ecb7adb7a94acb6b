# The runner's pipe for the task: request handling over any byte stream
# (portable, quarn_run_ipc) and the Windows named-pipe server (quarn_run_pipe).
# Included from quarn_run's CMakeLists.txt.
add_library(quarn_run_ipc STATIC
  src/runner_env.cpp
  src/runner_session.cpp)
target_include_directories(quarn_run_ipc PUBLIC src)
target_link_libraries(quarn_run_ipc PUBLIC lum_client quarn_manifest PRIVATE lum_ipc_str quarn_dump_format)
# The task's environment (quarn_run_core) is the one the pipe serves.
target_link_libraries(quarn_run_core PUBLIC quarn_run_ipc)

if(NOT QUARN_WIN64)
  quarn_test(quarn_run_ipc_test
    SOURCES tests/runner_env_test.cpp tests/runner_session_test.cpp tests/runner_concurrency_test.cpp
    LIBS quarn_run_ipc lum_ipc_str
    LABELS tsan)
  target_include_directories(quarn_run_ipc_test PRIVATE ${PROJECT_SOURCE_DIR}/lum_client/tests)
endif()

if(QUARN_WIN64)
  add_library(quarn_run_pipe STATIC src/runner_pipe.cpp)
  target_link_libraries(quarn_run_pipe PUBLIC quarn_run_ipc PRIVATE lum_ipc_str bcrypt)
  if(TARGET quarn_run)
    target_link_libraries(quarn_run PRIVATE quarn_run_pipe)
    # Under Wine: the pipe served in-process, and quarn_run with the client
    # probe (lum_client's tests) as its task.
    quarn_test(quarn_run_pipe_test SOURCES tests/windows/runner_pipe_test.cpp
      LIBS quarn_run_pipe lum_client lum_ipc_str quarn_test_support)
    if(TARGET quarn_run_pipe_test)
      add_dependencies(quarn_run_pipe_test quarn_run lum_client_probe quarn_preload_windows)
    endif()
  endif()
endif()
