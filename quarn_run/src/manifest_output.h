// quarn_run --manifest: the file made before the task, and the manifest
// written into it from the channel and the pipe's declarations after it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "quarn_runner/manifest_windows.h"
#include "run_options.h"

namespace quarn::run {

// Nothing when no manifest was asked for; the file; or the error (UTF-8).
std::variant<std::optional<quarn::manifest::ManifestFile>, std::string> prepare_manifest(const RunOptions& options);

// Reduces the channel at `channel` with the options' exclusions, the
// channel file and the DLL hidden, and commits the document; the error text
// when the channel cannot be read or the file not written. `terminated`:
// the runner had to end processes of the tree (`terminated_count` of them,
// where known), so the manifest is incomplete.
std::optional<std::string> write_manifest(quarn::manifest::ManifestFile& file, const std::filesystem::path& channel,
                                          const std::string& dll_path, const RunOptions& options,
                                          const quarn::manifest::Declarations& declarations, std::uint32_t exit_code,
                                          bool terminated, std::uint64_t terminated_count);

}  // namespace quarn::run
