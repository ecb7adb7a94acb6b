#include "quarn_runner/records.h"

#include <string>
#include <utility>

#include "text.h"

namespace quarn::runner {

std::variant<ChannelRecords, ApiError> read_channel_records(const std::filesystem::path& path) {
  auto mapped = quarn::map_channel_file(path);
  if (auto* error = std::get_if<quarn::FileError>(&mapped))
    return ApiError{QUARN_ERR_CHANNEL, "cannot read the channel: " + error->message, error->os_error};
  auto file = std::get<quarn::MappedFile>(std::move(mapped));
  auto reader = quarn::ChannelReader::over(file);
  if (auto* error = std::get_if<std::string>(&reader))
    return ApiError{QUARN_ERR_CHANNEL, "cannot read the channel " + path_to_utf8(path) + ": " + *error};
  return ChannelRecords{std::move(file), std::get<quarn::ChannelReader>(std::move(reader))};
}

}  // namespace quarn::runner
