// When a task is over, decided over plain events and times so that it is
// tested natively; the Windows layer feeds it what it sees and waits as told.
//
// The root process ending starts the grace period; the job having no process
// left ends the task; the grace period running out ends it with the
// survivors terminated; an interrupt ends it at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quarn::run {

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

struct TaskOutcome {
  TaskEndReason end = TaskEndReason::TreeEnded;
  // The root process's exit code; unset when the task was interrupted before
  // the root ended.
  std::optional<std::uint32_t> exit_code;
  std::vector<Survivor> survivors;  // GraceExpired: what was terminated
  // Processes still in the job after it was terminated and waited for (they
  // may still write to the channel while it is read).
  std::uint32_t left_running = 0;
};

// Wait for the next event at most `ms` milliseconds; unset: without limit.
struct WaitFor {
  std::optional<std::uint64_t> ms;
  bool operator==(const WaitFor&) const = default;
};

class TaskEnd {
 public:
  // Once the root has ended, the job's process count is looked at again at
  // least this often: the system does not promise to deliver every job
  // notification, the one for the last process included.
  static constexpr std::uint64_t RECHECK_MS = 100;

  // `grace_ms` unset: the rest of the tree may run without limit.
  explicit TaskEnd(std::optional<std::uint64_t> grace_ms) : grace_ms_(grace_ms) {}

  void root_ended(std::uint64_t now_ms);
  void tree_empty() { tree_empty_ = true; }
  void interrupted() { interrupted_ = true; }
  bool has_root_ended() const { return root_ended_at_.has_value(); }

  // The task's end, or how long to wait for the next event.
  std::variant<TaskEndReason, WaitFor> next(std::uint64_t now_ms) const;

 private:
  std::optional<std::uint64_t> grace_ms_;
  std::optional<std::uint64_t> root_ended_at_;
  bool tree_empty_ = false;
  bool interrupted_ = false;
};

}  // namespace quarn::run
