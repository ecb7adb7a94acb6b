#include "quarn_runner/manifest_build.h"

#include "manifest_platform.h"
#include "quarn_runner/records.h"
#include "text.h"

namespace quarn::runner {

std::variant<manifest::Manifest, ApiError> build_manifest(const std::filesystem::path& channel,
                                                         const ManifestInputs& inputs) {
  auto read = read_channel_records(channel);
  if (auto* error = std::get_if<ApiError>(&read)) return *error;
  return build_manifest(std::get<ChannelRecords>(read), channel, inputs);
}

std::variant<manifest::Manifest, ApiError> build_manifest(const ChannelRecords& records,
                                                         const std::filesystem::path& channel,
                                                         const ManifestInputs& inputs,
                                                         const manifest::RecordVisit& visit) {
  manifest::Settings settings;
  for (const auto& prefix : inputs.exclude) settings.exclude.push_back(absolute_manifest_path(prefix));
  settings.hidden = inputs.hidden;
  settings.aliases = manifest_aliases();
  settings.walk_tree = manifest_tree_walk();
  settings.hidden.push_back(absolute_manifest_path(path_to_utf16(channel)));

  quarn::runner::manifest::Reduction reduction(settings);
  if (inputs.processes != nullptr) reduction.add_channel(records.reader, *inputs.processes, visit);
  else reduction.add_channel(records.reader, visit);
  if (inputs.terminated) reduction.add_gap(quarn::runner::manifest::Gap::Terminated, inputs.terminated_count);
  return reduction.finish(inputs.declarations, manifest_states_probe(), inputs.exit_code);
}

}  // namespace quarn::runner
