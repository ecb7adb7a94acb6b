// The C interface's side of a task: the caller's settings checked, a started
// task handed out as a handle, and a waited one looked up again.
#pragma once

#include <memory>

#include "api.h"
#include "quarn_runner/task.h"

namespace quarn::runner {

// Checks and converts the caller's settings; the error names the field.
Outcome read_task_settings(const quarn_task_settings* in, const char* function, TaskSettings& out);

// Hands out a handle for a started task (quarn_task_start's last step; tests
// give it a stand-in), counting it as a task of `channel` where there is one.
quarn_task* register_task(std::unique_ptr<Task> task, std::shared_ptr<Channel> channel = nullptr);

// The outcome of a task whose wait succeeded, kept alive by `out`; the error
// for a dead handle, a task not waited for, or a failed wait.
Outcome waited_task(quarn_task* task, const char* function, std::shared_ptr<const FinishedTask>& out);

}  // namespace quarn::runner
