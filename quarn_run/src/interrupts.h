// Ctrl+C, Ctrl+Break, the console closing, log-off and shut-down: while a task
// runs they end it (its records are still printed); once it is over they end
// quarn_run at once with EXIT_INTERRUPTED. The library installs no console
// handler of its own; this is quarn_run's.
#pragma once

#include "quarn_runner/task.h"

namespace quarn::run {

// Installed once, before the task starts; false (with GetLastError) when the
// handler cannot be set.
bool watch_interrupts();
// The task an interrupt ends: set once it has started (an interrupt that came
// before ends it at once), cleared once its wait is over.
void set_interrupt_target(quarn::runner::Task* task);
// What interrupted the task, for messages: "Ctrl+C", "Ctrl+Break", ...
const char* interrupt_name();

}  // namespace quarn::run
