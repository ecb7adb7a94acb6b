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

#include "quarn_runner/channel.h"
#include "quarn_runner/error.h"
#include "quarn_runner/manifest.h"
#include "quarn_runner/processes.h"
#include "quarn_runner/quarn_runner.h"

namespace quarn {
class TemporaryChannelFile;  // quarn_shared/ipc/channel_file.h
}

namespace quarn::runner {

enum class TaskEndReason {
  TreeEnded,     // every process of the tree ended by itself
  GraceExpired,  // the root ended; what was left of the tree is terminated
  Interrupted,   // the runner was told to end it (its Ctrl+C, say)
};

// A process of the tree that was still running when the grace period ran out.
struct Survivor {
  std::uint32_t pid = 0;
  std::u16string image;  // its executable's full path, or empty when unknown
};

// How a task's process tree ended.
struct TaskOutcome {
  TaskEndReason end = TaskEndReason::TreeEnded;
  // The root process's exit code; unset when the task was interrupted before
  // the root ended.
  std::optional<std::uint32_t> exit_code;
  std::vector<Survivor> survivors;  // GraceExpired: what was terminated
  // Processes still in the job after it was terminated and waited for (they
  // may still write to the channel while it is read).
  std::uint32_t left_running = 0;
  // What the runner itself saw of its processes' ends (the root's exit code
  // and end, the survivors it terminated), for the process table's reader.
  std::vector<ProcessExit> exits;
};

struct TaskSettings {
  std::vector<std::u16string> command;  // program, then its arguments
  // `command` as task_command_line made it, where the caller made it already
  // (to fail early on a program name no command line can hold); else the
  // start makes it.
  std::optional<std::u16string> command_line;
  std::vector<std::pair<std::u16string, std::u16string>> env;  // set over the caller's, in order
  std::optional<std::u16string> working_directory;
  std::shared_ptr<Channel> channel;  // null when not traced
  bool no_trace = false;
  std::optional<std::u16string> dll_path;  // default: beside the library's module
  std::optional<std::uint32_t> grace_ms;   // nothing: forever
  std::optional<std::u16string> ipc_log;
  // A full path: every traced process of the task appends its phase times
  // to it (kit/phase_times.h), carried in the kit's settings of the root,
  // which only the runner writes.
  std::optional<std::u16string> phase_times;
  // Every traced process writes its entry into a process table of the task
  // (quarn_shared/ipc/process_table.h), a temporary file the start creates
  // and FinishedTask::process_table keeps. False: no table, nothing paid.
  bool process_table = false;
  quarn_request_callback on_request = nullptr;
  void* on_request_context = nullptr;
};

struct FinishedTask {
  quarn_task_result result{};
  // How the tree ended, what had to be ended, what was left running.
  TaskOutcome tree;
  std::vector<std::string> survivor_images;  // UTF-8, as tree.survivors
  std::vector<std::string> ignored_inputs;   // UTF-8, from the declarations
  std::vector<std::string> ignored_outputs;
  // What the task's tools declared and asked on the pipe, for the manifest.
  quarn::runner::manifest::Declarations declarations;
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
  // The task's process table when it was asked for (TaskSettings::
  // process_table), held until this is destroyed; null otherwise.
  std::shared_ptr<const quarn::TemporaryChannelFile> process_table;
  // The IPC log asked for misses requests: a line could not be written (a
  // full disk); said on standard error when it happened.
  bool ipc_log_incomplete = false;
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
  // Whether every process of the tree has ended, asked without waiting (a
  // follower of the channel then reads its last slots); safe from any
  // thread, also during wait(). False while it cannot be told.
  virtual bool tree_ended() { return false; }
};

// Starts the task (Windows); elsewhere QUARN_ERR_UNSUPPORTED.
std::variant<std::unique_ptr<Task>, ApiError> start_task(const TaskSettings& settings, const char* function);

}  // namespace quarn::runner
