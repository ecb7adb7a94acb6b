#include "quarn_runner/records.h"

#include <string>
#include <utility>

#include "text.h"

namespace quarn::runner {

std::variant<ChannelRecords, ApiError> read_channel_records(std::variant<quarn::MappedFile, quarn::FileError> mapped,
                                                            const std::filesystem::path& path) {
  if (auto* error = std::get_if<quarn::FileError>(&mapped))
    return ApiError{QUARN_ERR_CHANNEL, "cannot read the channel: " + error->message, error->os_error};
  auto file = std::get<quarn::MappedFile>(std::move(mapped));
  auto reader = quarn::ChannelReader::over(file);
  if (auto* error = std::get_if<std::string>(&reader))
    return ApiError{QUARN_ERR_CHANNEL, "cannot read the channel " + path_to_utf8(path) + ": " + *error};
  return ChannelRecords{std::move(file), std::get<quarn::ChannelReader>(std::move(reader))};
}

std::variant<ChannelRecords, ApiError> read_channel_records(const std::filesystem::path& path) {
  return read_channel_records(quarn::map_channel_file(path), path);
}

bool ChannelFollower::poll(bool tree_ended, const std::function<void(const quarn::ChannelSlot&)>& visit,
                           std::uint64_t max_records) {
  if (finished_) return true;
  quarn::ChannelReader& reader = records_.reader;
  const bool read = reader.refresh();
  if (!read && !tree_ended) return false;
  tally_.overflow = reader.overflowed();
  const std::uint64_t end = reader.slots_to_walk();
  std::uint64_t handed = 0;
  while (next_ < end && handed < max_records) {
    const quarn::ChannelSlot s = reader.next(next_);
    if (!tree_ended) {
      // Claimed, not yet published: everything after it waits (slot order).
      if (s.state == quarn::SlotState::Unpublished) break;
      // An unreadable stretch that reaches the slots claimed so far may go
      // on into slots claimed later: told once it is bounded.
      if (s.index_unreadable && s.last_slot + 1 >= end) break;
    }
    next_ = s.last_slot + 1;
    if (!tally_.count(s)) continue;
    if (s.state == quarn::SlotState::Record) ++handed;
    visit(s);
  }
  if (tree_ended && next_ >= end) {
    finished_ = true;
    tally_.close(end);
  }
  return read;
}

}  // namespace quarn::runner
