// A task's report page (report.h) from its channel's records and what the
// runner knows of the task: the manifest reduced as build_manifest reduces
// it, the records counted per process of the task's process table. One
// function for quarn_run --report and any runner over the library.
#pragma once

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "quarn_runner/error.h"
#include "quarn_runner/manifest_build.h"
#include "quarn_runner/records.h"
#include "quarn_runner/report.h"

namespace quarn::runner {

struct ReportInputs {
  // The manifest's inputs, as for build_manifest: its states and gaps are
  // the page's. Its process table (`manifest.processes`, when read) gives
  // the page's processes and which of them made each record; without one
  // every record stands under "process not known".
  ManifestInputs manifest;
  report::ReportTask task;
};

// The page (UTF-8) over the channel's records read already (the channel
// file at `channel`, hidden as in the manifest), or the error of the
// manifest's reduction.
std::variant<std::string, ApiError> build_report(const ChannelRecords& records, const std::filesystem::path& channel,
                                                 const ReportInputs& inputs);

// The table's processes as the report shows them.
std::vector<report::ReportProcess> report_processes(const ProcessTable& table);

}  // namespace quarn::runner
