// quarn_run --report: the page's file made before the task (so that a name
// that cannot be written fails the run at once), and the page written into
// it from the channel, the manifest's reduction and the task's processes
// after it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "quarn_runner/processes.h"
#include "quarn_runner/records.h"
#include "quarn_runner/task.h"
#include "quarn_runner/windows/output_file.h"
#include "run_options.h"

namespace quarn::run {

// Nothing when no report was asked for; the file; or the error (UTF-8).
std::variant<std::optional<quarn::runner::OutputFile>, std::string> prepare_report(const RunOptions& options);

// Writes the page from the channel's records (read already) and the task's
// process table, and keeps the file; the error text when the file cannot be
// written. `command_line` is the task's as it was started; an interrupted
// task's page says that it is cut short.
std::optional<std::string> write_report(quarn::runner::OutputFile& file, const quarn::runner::ChannelRecords& records,
                                        const std::filesystem::path& channel, const quarn::runner::FinishedTask& task,
                                        const RunOptions& options, const std::u16string& command_line,
                                        const quarn::runner::ProcessTable* processes);

}  // namespace quarn::run
