// The environment of the task's processes. Every variable the runner adds
// for the task (its own pipe's name, values given on the command line) is
// added here, in one place.
#pragma once

#include <optional>
#include <string>

#include "run_options.h"

namespace quarn::run {

// A CREATE_UNICODE_ENVIRONMENT block (NAME=VALUE units, each ending in a zero
// unit, the block ending in one more), or nothing: the task inherits the
// runner's own environment unchanged.
std::optional<std::u16string> build_task_environment(const RunOptions& options);

}  // namespace quarn::run
