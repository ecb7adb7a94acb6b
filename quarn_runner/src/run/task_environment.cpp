#include "task_environment.h"

namespace quarn::runner {

TaskEnv build_task_env(const char16_t* own_block, const std::vector<EnvPair>& overrides) {
  TaskEnv env = TaskEnv::from_block(own_block);
  // Runs in list order, so a repeated name's last entry is set last.
  for (const auto& [name, value] : overrides) env.set(name, value);
  return env;
}

std::u16string build_task_environment(const TaskEnv& env) { return env.to_block(); }

}  // namespace quarn::runner
