// A task's report page (report.h) from its channel file and what the runner
// knows of the task: the manifest reduced as build_manifest reduces it, the
// records counted per process. One function for quarn_run --report and any
// runner over the library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "quarn_runner/error.h"
#include "quarn_runner/manifest_build.h"
#include "quarn_runner/report.h"

namespace quarn::runner {

struct ReportInputs {
  // The manifest's inputs, as for build_manifest: its states are the page's.
  ManifestInputs manifest;
  report::ReportTask task;
  std::vector<report::ReportProcess> processes;
  // For each slot of the channel, the position in `processes` of the
  // process that claimed it (report::NO_PROCESS, or no entry, where that is
  // not known: such records are shown under "process not known").
  std::vector<std::uint32_t> slot_owner;
};

// The page (UTF-8), or the error of a channel that cannot be read.
std::variant<std::string, ApiError> build_report(const std::filesystem::path& channel, const ReportInputs& inputs);

}  // namespace quarn::runner
