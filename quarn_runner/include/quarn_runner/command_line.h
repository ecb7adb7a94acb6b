// Building a Windows command line from separate arguments, so that the child's
// C runtime (and CommandLineToArgvW) splits it back into exactly those
// arguments. No shell is involved: nothing is expanded or interpreted.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quarn_runner/error.h"

namespace quarn::runner {

// Appends `argument` quoted when needed: inside quotes, backslashes double
// only where they precede a quote or the closing quote.
void append_quoted_argument(std::u16string& out, const std::u16string& argument);

// The program name is split by CreateProcess's own rule (a quoted first token
// ends at the next quote, with no escapes), so it is quoted but never escaped.
// Nothing when it cannot be written that way (empty, or holding a quote).
std::optional<std::u16string> build_command_line(const std::vector<std::u16string>& command);

// A task's command line, or the error a task with this command fails with
// (QUARN_ERR_INVALID_ARGUMENT: "the program name '...' cannot be written on
// a command line"). A command that checks its command early hands the line
// on in TaskSettings::command_line, so that it is built once.
std::variant<std::u16string, ApiError> task_command_line(const std::vector<std::u16string>& command);

}  // namespace quarn::runner
