#include "quarn_runner/manifest_build.h"
#include "manifest_platform.h"

#include "quarn_shared/ipc/channel_file.h"
#include "quarn_shared/ipc/channel_reader.h"
#include "text.h"

namespace quarn::runner {

std::variant<quarn::runner::manifest::Manifest, ApiError> build_manifest(const std::filesystem::path& channel,
                                                                 const ManifestInputs& inputs) {
  quarn::runner::manifest::Settings settings;
  for (const auto& prefix : inputs.exclude) settings.exclude.push_back(absolute_manifest_path(prefix));
  settings.hidden = inputs.hidden;
  settings.aliases = manifest_aliases();
  settings.walk_tree = manifest_tree_walk();
  settings.hidden.push_back(absolute_manifest_path(path_to_utf16(channel)));

  auto mapped = quarn::map_channel_file(channel);
  if (auto* error = std::get_if<quarn::FileError>(&mapped))
    return ApiError{QUARN_ERR_CHANNEL, "cannot read the channel: " + error->message, error->os_error};
  auto reader = quarn::ChannelReader::over(std::get<quarn::MappedFile>(mapped));
  if (auto* error = std::get_if<std::string>(&reader))
    return ApiError{QUARN_ERR_CHANNEL, "cannot read the channel " + path_to_utf8(channel) + ": " + *error};
  quarn::runner::manifest::Reduction reduction(settings);
  reduction.add_channel(std::get<quarn::ChannelReader>(reader));
  if (inputs.terminated) reduction.add_gap(quarn::runner::manifest::Gap::Terminated, inputs.terminated_count);
  return reduction.finish(inputs.declarations, probe_manifest_path, inputs.exit_code);
}

}  // namespace quarn::runner
