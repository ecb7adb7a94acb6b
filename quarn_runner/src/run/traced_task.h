// Starting the task's root process traced and waiting for its whole tree.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <memory>

#include "quarn_runner/error.h"
#include "quarn_runner/quarn_runner.h"
#include "task_end.h"

namespace quarn::runner {

// Why a task could not be started or waited for: the library's error (its
// message without a program's prefix).
using TaskError = ApiError;

struct TaskLaunch {
  std::u16string command_line;               // program and quoted arguments
  std::u16string program;                    // for messages
  std::string dll_path;                      // 8-bit, full path
  std::span<const std::byte> payload;        // copied into the root process
  // The process table's payload, copied beside it; empty: no table.
  std::span<const std::byte> process_table_payload;
  // The file the tree's processes append their phase times to (the kit's
  // settings carry it); unset: none.
  std::optional<std::u16string> phase_times;
  const std::optional<std::u16string>* environment = nullptr;  // block, or inherit
  bool trace = true;  // false: no DLL and no payload, all else the same
  std::optional<std::uint32_t> grace_ms;           // unset: without limit
  const std::u16string* working_directory = nullptr;  // null: the runner's
  // Called with the task's job once it exists, before any process is in it
  // (the runner pipe serves only the job's processes); an error ends the
  // start. Null: nothing to tell.
  std::function<std::optional<TaskError>(HANDLE job)> job_created;
  // Called once the root is made and in the job, just before it is let run
  // (what its processes open must be there by then: a channel made in the
  // background); an error ends the start, the root terminated. Null:
  // nothing to wait for.
  std::function<std::optional<TaskError>()> before_resume;
  // The kit's settings that offer the task's placement service (the runner
  // pipe's listener serves it), copied into the root; empty: none offered.
  std::span<const std::uint8_t> placement_settings;
};

// A started task: its job, completion port and root process.
class RunningTask;
struct RunningTaskDeleter {
  void operator()(RunningTask* task) const;  // ends what still runs
};
using RunningTaskPtr = std::unique_ptr<RunningTask, RunningTaskDeleter>;

// Creates the root process suspended with the DLL in its imports, puts it in a
// job (so that every descendant is waited for, and killed should the runner
// die), copies the payload into it and lets it run. An error leaves nothing
// of the task running.
std::variant<RunningTaskPtr, TaskError> start_traced_task(const TaskLaunch& launch);

// Waits until the last process of the tree has ended, or until the grace
// period after the root's end runs out, or until interrupt_traced_task; in
// the last two cases the job is terminated before it returns.
std::variant<TaskOutcome, TaskError> wait_traced_task(RunningTask& task);

// Terminates the task's job now (a wait need not run) and ends the task's
// wait, running or to come, with TaskEndReason::Interrupted. Safe from any
// thread (a console handler's included) while the task exists, and again.
void interrupt_traced_task(RunningTask& task);

// Whether the job holds no process any more (the tree has ended), asked
// without waiting. Safe from any thread while the task exists.
bool traced_task_tree_ended(RunningTask& task);


}  // namespace quarn::runner
