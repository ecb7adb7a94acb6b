// A task's manifest from its channel file and what the runner knows of the
// task: one function for the C interface and for quarn_run --manifest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "quarn_runner/error.h"
#include "quarn_runner/manifest.h"
#include "quarn_runner/processes.h"
#include "quarn_runner/records.h"

namespace quarn::runner {

struct ManifestInputs {
  // Folded away with everything below them; relative ones are folders under
  // the current one (as the task saw it, having started there).
  std::vector<std::u16string> exclude;
  // Never listed: the tracing DLLs (the channel file is added here).
  std::vector<std::u16string> hidden;
  quarn::runner::manifest::Declarations declarations;
  std::uint32_t exit_code = 0;
  // Processes the runner had to end (grace period, interrupt): the manifest
  // is then incomplete. `terminated` without a count is still a gap.
  bool terminated = false;
  std::uint64_t terminated_count = 0;
  // The task's process table read beside the channel (read_process_table),
  // when it was asked for: the manifest then has its processes section, and
  // the table's losses among its gaps. Null: neither.
  const ProcessTable* processes = nullptr;
};

std::variant<manifest::Manifest, ApiError> build_manifest(const std::filesystem::path& channel,
                                                         const ManifestInputs& inputs);
// The same over the channel's records read already (the channel file at
// `channel`, hidden from the manifest): a caller that has listed them maps
// the file once. `visit`, when given, sees each record as the reduction
// folds it in (Reduction::add_channel).
std::variant<manifest::Manifest, ApiError> build_manifest(const ChannelRecords& records,
                                                         const std::filesystem::path& channel,
                                                         const ManifestInputs& inputs,
                                                         const manifest::RecordVisit& visit = {});

}  // namespace quarn::runner
