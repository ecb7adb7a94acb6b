#include "task_environment.h"

namespace quarn::run {

std::optional<std::u16string> build_task_environment(const RunOptions&) {
  // Nothing of the runner's own to add yet: the task sees what the runner sees.
  return std::nullopt;
}

}  // namespace quarn::run
