// quarn_run --manifest: the file made before the task, and the manifest
// written into it from the channel and the pipe's declarations after it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "quarn_runner/manifest_build.h"
#include "quarn_runner/windows/manifest_windows.h"
#include "run_options.h"
#include "quarn_runner/records.h"
#include "quarn_runner/task.h"

namespace quarn::run {

// Nothing when no manifest was asked for; the file; or the error (UTF-8).
std::variant<std::optional<quarn::runner::manifest::ManifestFile>, std::string> prepare_manifest(const RunOptions& options);

// What the manifest is reduced with: the options' exclusions, the DLLs
// hidden, the task's declarations and end, its process table when read (the
// report takes the same).
quarn::runner::ManifestInputs manifest_inputs(const quarn::runner::FinishedTask& task, const RunOptions& options,
                                              const quarn::runner::ProcessTable* processes = nullptr);

// Reduces the records of the channel at `channel` (read already) with the
// options' exclusions, the channel file and the DLLs hidden, the task's
// declarations and end, and commits the document; the error text when the
// file cannot be written.
std::optional<std::string> write_manifest(quarn::runner::manifest::ManifestFile& file,
                                          const quarn::runner::ChannelRecords& records,
                                          const std::filesystem::path& channel,
                                          const quarn::runner::FinishedTask& task, const RunOptions& options,
                                          const quarn::runner::ProcessTable* processes = nullptr);

}  // namespace quarn::run
