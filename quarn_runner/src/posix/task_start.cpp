#include "quarn_runner/task.h"

namespace quarn::runner {

// Tasks are Windows process trees; elsewhere only channels and records work.
std::variant<std::unique_ptr<Task>, ApiError> start_task(const TaskSettings&, const char* function) {
  return ApiError{QUARN_ERR_UNSUPPORTED, std::string(function) + ": tasks can only be started on Windows"};
}

}  // namespace quarn::runner
