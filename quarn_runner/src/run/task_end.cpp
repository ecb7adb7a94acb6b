#include "task_end.h"

#include <algorithm>

namespace quarn::runner {

void TaskEnd::root_ended(std::uint64_t now_ms) {
  if (!root_ended_at_) root_ended_at_ = now_ms;
}

std::variant<TaskEndReason, WaitFor> TaskEnd::next(std::uint64_t now_ms) const {
  if (interrupted_) return TaskEndReason::Interrupted;
  // The root is in the job: an empty job means it has ended too.
  if (tree_empty_) return TaskEndReason::TreeEnded;
  if (!root_ended_at_) return WaitFor{};
  if (!grace_ms_) return WaitFor{RECHECK_MS};
  const std::uint64_t elapsed = now_ms >= *root_ended_at_ ? now_ms - *root_ended_at_ : 0;
  if (elapsed >= *grace_ms_) return TaskEndReason::GraceExpired;
  return WaitFor{std::min(RECHECK_MS, *grace_ms_ - elapsed)};
}

}  // namespace quarn::runner
