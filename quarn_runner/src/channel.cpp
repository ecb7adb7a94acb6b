#include "quarn_runner/channel.h"

#include <system_error>

#include "quarn_shared/ipc/channel_file.h"
#include "lum_ipc_str/os_error.h"
#include "text.h"

namespace quarn::runner {

Channel::Channel(std::filesystem::path path, bool temporary, bool empty)
    : path_(std::move(path)), path_utf8_(path_to_utf8(path_)), temporary_(temporary), empty_(empty) {}

Channel::~Channel() = default;

std::variant<std::shared_ptr<Channel>, ApiError> Channel::create(const std::filesystem::path& path,
                                                                 std::uint64_t size) {
  std::filesystem::path file = path;
  const bool temporary = path.empty();
  if (temporary) {
    auto made = temporary_channel_path();
    if (auto* code = std::get_if<std::uint32_t>(&made))
      return ApiError{QUARN_ERR_CHANNEL, "cannot make a temporary channel file: " + lum_ipc_str::os_error_text(*code),
                      *code};
    file = std::get<std::filesystem::path>(made);
  }
  const std::filesystem::path absolute = absolute_channel_path(file);
  std::shared_ptr<Channel> channel(new Channel(absolute, temporary, true));
  if (!temporary) {
    if (auto error = create_channel_file(channel->path(), size))
      return ApiError{QUARN_ERR_CHANNEL, "cannot create the channel: " + error->message, error->os_error};
    return channel;
  }
  auto made = quarn::TemporaryChannelFile::create(absolute, size);
  if (auto* error = std::get_if<quarn::FileError>(&made)) {
    std::error_code ec;
    std::filesystem::remove(absolute, ec);  // the name that was reserved
    return ApiError{QUARN_ERR_CHANNEL, "cannot create the channel: " + error->message, error->os_error};
  }
  channel->file_.emplace(std::move(std::get<quarn::TemporaryChannelFile>(made)));
  return channel;
}

std::variant<ChannelRecords, ApiError> read_channel_records(const Channel& channel) {
  if (const quarn::TemporaryChannelFile* file = channel.file())
    return read_channel_records(quarn::map_channel_file(*file), channel.path());
  return read_channel_records(channel.path());
}

std::variant<std::shared_ptr<Channel>, ApiError> Channel::open(const std::filesystem::path& path) {
  std::filesystem::path absolute = absolute_channel_path(path);
  auto mapped = map_channel_file(absolute);
  if (auto* error = std::get_if<FileError>(&mapped))
    return ApiError{QUARN_ERR_CHANNEL, "cannot open the channel: " + error->message, error->os_error};
  // Whether it holds records already: a task started into it would share them.
  const auto reader = ChannelReader::over(std::get<MappedFile>(mapped));
  const auto* r = std::get_if<ChannelReader>(&reader);
  const bool empty = r != nullptr && r->slots_to_walk() == 0 && !r->overflowed() && r->byte_cursor() == 0;
  return std::shared_ptr<Channel>(new Channel(std::move(absolute), false, empty));
}

}  // namespace quarn::runner
