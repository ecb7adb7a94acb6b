// Starting the task's root process traced and waiting for its whole tree.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace quarn::run {

// Exit codes of the runner's own failures (the task's code otherwise).
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_RUNNER_FAILED = 125;
inline constexpr int EXIT_CANNOT_START = 126;
inline constexpr int EXIT_NOT_FOUND = 127;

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
};

// Creates the root process suspended with the DLL in its imports, puts it in a
// job (so that every descendant is waited for, and killed should the runner
// die), copies the payload into it, lets it run and waits until the last
// process of the tree has ended. The root process's exit code, or an error
// (nothing of the task is left running then).
std::variant<DWORD, TaskError> run_traced_task(const TaskLaunch& launch);

// "<system text> (os error N)" for a Windows error code.
std::string describe_os_error(DWORD code);

}  // namespace quarn::run
