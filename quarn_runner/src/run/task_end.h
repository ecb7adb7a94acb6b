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

#include "quarn_runner/task.h"

namespace quarn::runner {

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

}  // namespace quarn::runner
