// The Windows side of the output-clash check: what each name given to the
// runner is as a file (run_options.h decides what clashes).
#pragma once

#include <optional>

#include "run_options.h"

namespace quarn::run {

// The identity of `path` as the runner would open it.
FileIdentity identify_file(const std::u16string& path);

// The outputs against each other and against the program (as CreateProcess
// finds it), the arguments that are existing files, the tracing DLLs and the
// runner itself. Nothing is created or opened for writing.
std::optional<UsageError> check_outputs(const RunOptions& options);

}  // namespace quarn::run
