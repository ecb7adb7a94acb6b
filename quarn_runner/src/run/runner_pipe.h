// The runner's named pipe for the task (Windows): a fresh, unguessable name
// per run that carries this process's id, local clients only, one instance
// for every connection, each served on its own thread while another instance
// keeps listening. Only the current user may open it or add instances (its
// security descriptor), and only the task's processes are served: every
// other connection is refused unread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "quarn_runner/manifest.h"
#include "runner_env.h"
#include "runner_session.h"

namespace quarn::runner {

// Why the pipe could not be started: a message (UTF-8) and the system's
// error code behind it.
struct PipeError {
  std::string message;
  std::uint32_t os_error = 0;
};

class RunnerPipe {
 public:
  // Starts listening, serving `env` with KEL_RUN_IPC_NAME added; `log_path`
  // receives one JSON line per request and refusal, `observer` every
  // request, `refusals` every refused connection. With `placement_dll`
  // (the task's 64-bit DLL), the task's placement service too
  // (placement_service.h), whose first client the listener waits for.
  // `before_listening` runs on the pipe's thread before anything else (it
  // must not throw). Fails when the pipe or the log cannot be made (not
  // when the placement service cannot: there is none then).
  static std::variant<std::unique_ptr<RunnerPipe>, PipeError> start(
      TaskEnv env, const std::optional<std::u16string>& log_path, RunnerRequests::Observer observer = {},
      RunnerRequests::RefusalObserver refusals = {}, const std::optional<std::string>& placement_dll = std::nullopt,
      std::function<void()> before_listening = {});
  ~RunnerPipe();
  RunnerPipe(const RunnerPipe&) = delete;
  RunnerPipe& operator=(const RunnerPipe&) = delete;

  // The path a client opens, \\.\pipe\ and the run's own name.
  const std::u16string& pipe_name() const;
  // The task's job, whose processes alone are served from now on (by the
  // placement service too); until it is given, every connection is refused. Called before the task's first
  // process runs; the pipe keeps a handle of its own (query access only).
  std::optional<PipeError> admit_job(void* job);
  // The kit's settings payload that offers the placement service, for the
  // root; empty without one.
  std::span<const std::uint8_t> placement_settings() const;
  // The environment served, with KEL_RUN_IPC_NAME set to pipe_name(): the
  // task's own environment.
  const TaskEnv& env() const;
  // Stops listening, ends every connection and waits for every thread; once
  // it returns nothing of the pipe is left. Called again, it does nothing.
  // `leave_observers`: a thread inside the observer is not waited for (an
  // interrupted task's wait must not wait on a caller's blocked callback);
  // it ends once the observer returns, and a later stop() or the pipe's
  // destruction waits for it.
  void stop(bool leave_observers = false);

  // Paths the task asked to ignore, each once, in the order they first came.
  std::vector<std::u16string> ignored_inputs() const;
  std::vector<std::u16string> ignored_outputs() const;
  // The ignored paths and the environment requests, for the manifest.
  quarn::runner::manifest::Declarations declarations() const;
  // Whether a line could not be written to the log (said on standard error
  // when it happened); read once stop() has returned.
  bool log_failed() const;

  struct State;

 private:
  explicit RunnerPipe(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// `bytes` unguessable bytes into `out`: the processor's generator where it
// answers, else the system's, whose error code is given when it fails.
std::variant<std::monostate, unsigned long> random_bytes(unsigned char* out, std::size_t bytes);

// "\\.\pipe\quarn-run-", 32 hex digits from the system's random source and
// this process's id (lum_client/pipe_name.h), or the error code of that source.
std::variant<std::u16string, unsigned long> fresh_pipe_name();

}  // namespace quarn::runner
