// The environment of the task's processes. Every variable the runner adds
// for the task (its own pipe's name, values given on the command line) is
// added here, in one place: the runner pipe serves exactly this environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runner_env.h"

namespace quarn::runner {

// The runner's own environment (`own_block`, as GetEnvironmentStringsW gives
// it), then the `overrides` (the command's --env values) in order.
TaskEnv build_task_env(const char16_t* own_block, const std::vector<EnvPair>& overrides);

// A CREATE_UNICODE_ENVIRONMENT block (NAME=VALUE units, each ending in a zero
// unit, the block ending in one more).
std::u16string build_task_environment(const TaskEnv& env);

}  // namespace quarn::runner
