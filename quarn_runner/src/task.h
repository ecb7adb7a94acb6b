// A task as the C interface sees it: settings checked and converted once, a
// platform layer that starts and waits, and the results kept for the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "api.h"
#include "channel.h"
#include "quarn_runner/manifest.h"
#include "task_end.h"

namespace quarn::runner {

struct TaskSettings {
  std::vector<std::u16string> command;  // program, then its arguments
  std::vector<std::pair<std::u16string, std::u16string>> env;  // set over the caller's, in order
  std::optional<std::u16string> working_directory;
  std::shared_ptr<Channel> channel;  // null when not traced
  bool no_trace = false;
  std::optional<std::u16string> dll_path;  // default: beside the library's module
  std::optional<std::uint32_t> grace_ms;   // nothing: forever
  std::optional<std::u16string> ipc_log;
  quarn_request_callback on_request = nullptr;
  void* on_request_context = nullptr;
};

// Checks and converts the caller's settings; the error names the field.
Outcome read_task_settings(const quarn_task_settings* in, const char* function, TaskSettings& out);

struct FinishedTask {
  quarn_task_result result{};
  // How the tree ended, what had to be ended, what was left running.
  quarn::run::TaskOutcome tree;
  std::vector<std::string> survivor_images;  // UTF-8, as tree.survivors
  std::vector<std::string> ignored_inputs;   // UTF-8, from the declarations
  std::vector<std::string> ignored_outputs;
  // What the task's tools declared and asked on the pipe, for the manifest.
  quarn::manifest::Declarations declarations;
  // The tracing DLLs' paths: never part of a manifest.
  std::vector<std::u16string> tracing_dlls;
  // The channel its processes wrote into; empty when it ran untraced. Only
  // that channel's records stand for its accesses.
  std::filesystem::path channel;
  // That channel as the task was started into it; null for a task registered
  // without one. Its records are the task's alone only when it was the first
  // into a channel without records and is still the only one.
  std::shared_ptr<const Channel> channel_object;
  bool first_in_channel = true;
};

// A started task: the platform layer.
class Task {
 public:
  virtual ~Task() = default;
  // Blocks until the tree has ended and the pipe is stopped.
  virtual std::variant<FinishedTask, ApiError> wait() = 0;
  // Ends the tree now; safe from any thread, also during wait().
  virtual void interrupt() = 0;
  // No request reaches the caller's callback from here on; returns once a
  // call in progress has returned. For a close while another thread waits.
  virtual void stop_callbacks() {}
};

// Hands out a handle for a started task (quarn_task_start's last step; tests
// give it a stand-in), counting it as a task of `channel` where there is one.
quarn_task* register_task(std::unique_ptr<Task> task, std::shared_ptr<Channel> channel = nullptr);

// The outcome of a task whose wait succeeded, kept alive by `out`; the error
// for a dead handle, a task not waited for, or a failed wait.
Outcome waited_task(quarn_task* task, const char* function, std::shared_ptr<const FinishedTask>& out);

// Starts the task (Windows); elsewhere QUARN_ERR_UNSUPPORTED.
std::variant<std::unique_ptr<Task>, ApiError> start_task(const TaskSettings& settings, const char* function);

}  // namespace quarn::runner
