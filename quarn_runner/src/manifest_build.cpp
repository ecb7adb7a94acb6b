#include "quarn_runner/manifest_build.h"

#include "manifest_platform.h"
#include "quarn_runner/records.h"
#include "text.h"

namespace quarn::runner {

std::variant<manifest::Manifest, ApiError> build_manifest(const std::filesystem::path& channel,
                                                         const ManifestInputs& inputs) {
  manifest::Settings settings;
  for (const auto& prefix : inputs.exclude) settings.exclude.push_back(absolute_manifest_path(prefix));
  settings.hidden = inputs.hidden;
  settings.aliases = manifest_aliases();
  settings.walk_tree = manifest_tree_walk();
  settings.hidden.push_back(absolute_manifest_path(path_to_utf16(channel)));

  auto read = read_channel_records(channel);
  if (auto* error = std::get_if<ApiError>(&read)) return *error;
  quarn::runner::manifest::Reduction reduction(settings);
  reduction.add_channel(std::get<ChannelRecords>(read).reader);
  if (inputs.terminated) reduction.add_gap(quarn::runner::manifest::Gap::Terminated, inputs.terminated_count);
  return reduction.finish(inputs.declarations, manifest_states_probe(), inputs.exit_code);
}

}  // namespace quarn::runner
