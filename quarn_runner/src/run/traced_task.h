// Starting the task's root process traced and waiting for its whole tree.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "task_end.h"

namespace quarn::run {

// Exit codes of the runner's own failures (the task's code otherwise).
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_RUNNER_FAILED = 125;
inline constexpr int EXIT_CANNOT_START = 126;
inline constexpr int EXIT_NOT_FOUND = 127;
inline constexpr int EXIT_INTERRUPTED = 130;

struct TaskError {
  int exit_code;
  std::string message;  // UTF-8, without the "quarn_run: " prefix
};

struct TaskLaunch {
  std::u16string command_line;               // program and quoted arguments
  std::u16string program;                    // for messages
  std::string dll_path;                      // 8-bit, full path
  std::span<const std::byte> payload;        // copied into the root process
  const std::optional<std::u16string>* environment;  // block, or inherit
  bool trace = true;  // false: no DLL and no payload, all else the same
  std::optional<std::uint32_t> grace_seconds;       // unset: without limit
};

// A process of the tree that was still running when the grace period ran out.
struct Survivor {
  DWORD pid = 0;
  std::u16string image;  // its executable's full path, or empty when unknown
};

struct TaskOutcome {
  TaskEndReason end = TaskEndReason::TreeEnded;
  // The root process's exit code; unset when the task was interrupted before
  // the root ended.
  std::optional<DWORD> exit_code;
  std::vector<Survivor> survivors;  // GraceExpired: what was terminated
  // Processes still in the job after it was terminated and waited for (they
  // may still write to the channel while it is read).
  DWORD left_running = 0;
};

// Creates the root process suspended with the DLL in its imports, puts it in a
// job (so that every descendant is waited for, and killed should the runner
// die), copies the payload into it and lets it run. It then waits until the
// last process of the tree has ended, or until the grace period after the
// root's end runs out, or until an interrupt (see watch_interrupts); in the
// last two cases the job is terminated before it returns. An error leaves
// nothing of the task running.
std::variant<TaskOutcome, TaskError> run_traced_task(const TaskLaunch& launch);

// Ctrl+C, Ctrl+Break and the console closing: while run_traced_task runs
// they end the task (TaskEndReason::Interrupted); once it has returned, they
// end the runner at once with EXIT_INTERRUPTED. Installed once, before the
// task starts; false (with GetLastError) when the handler cannot be set.
bool watch_interrupts();
// What interrupted the task, for messages: "Ctrl+C", "Ctrl+Break" or "the
// console closing".
const char* interrupt_name();

// "<system text> (os error N)" for a Windows error code, the text's inserts
// (if any: "%1 is not a valid Win32 application.") filled with `insert`.
std::string describe_os_error(DWORD code, std::string_view insert = "(unnamed)");

}  // namespace quarn::run
