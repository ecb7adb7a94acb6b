#include "quarn_shared/ipc/channel_reader.h"

#include <algorithm>

namespace quarn {

std::u16string ChannelSlot::path() const {
  std::u16string s(path_bytes.size() / 2, u'\0');
  for (std::size_t k = 0; k < s.size(); ++k)
    s[k] = char16_t(std::to_integer<unsigned>(path_bytes[2 * k]) |
                    (std::to_integer<unsigned>(path_bytes[2 * k + 1]) << 8));
  return s;
}

std::variant<ChannelReader, std::string> ChannelReader::over(std::span<const std::byte> region) {
  const std::uint64_t size = region.size();
  if (size < MIN_CHANNEL_SIZE || size > MAX_CHANNEL_SIZE)
    return "not a channel: " + std::to_string(size) + " bytes (a channel has " +
           std::to_string(MIN_CHANNEL_SIZE) + " to " + std::to_string(MAX_CHANNEL_SIZE) + ")";
  if (reinterpret_cast<std::uintptr_t>(region.data()) % 8 != 0)
    return std::string("the channel's region is not 8-byte aligned");
  ChannelReader r;
  r.region_ = region.data();
  r.capacity_ = std::uint32_t(size - DATA_AREA_OFFSET);
  const std::uint64_t count = load_u64_le(region.data() + HEADER_RECORD_COUNT_OFFSET);
  r.byte_cursor_ = load_u64_le(region.data() + HEADER_BYTE_CURSOR_OFFSET);
  if (count & OVERFLOW_FLAG) {
    r.overflowed_ = true;
    // Only an append whose byte range fitted takes a slot, each such range
    // holds at least one 9-byte record and ranges never overlap: no slot at
    // or above this bound was ever handed out.
    r.walk_ = std::min<std::uint64_t>(MAX_RECORDS, std::min<std::uint64_t>(r.byte_cursor_, r.capacity_) /
                                                       RECORD_HEADER_SIZE);
  } else if (count > MAX_RECORDS) {
    return "damaged channel header: record count " + std::to_string(count) + " exceeds the index of " +
           std::to_string(MAX_RECORDS) + " slots";
  } else {
    r.walk_ = count;
  }
  return r;
}

ChannelSlot ChannelReader::slot(std::uint64_t index) const {
  ChannelSlot s;
  s.slot = index;
  s.entry = load_u64_le(region_ + INDEX_OFFSET + 8 * index);
  if (s.entry == 0) {
    s.state = SlotState::Unpublished;
    return s;
  }
  s.state = SlotState::Damaged;
  const std::uint64_t offset = s.offset();
  const std::uint64_t size = s.size();
  if (size < RECORD_HEADER_SIZE) {
    s.damage = "size below the 9 bytes of a record";
    return s;
  }
  if (offset + size > capacity_) {
    s.damage = "entry lies outside the data area";
    return s;
  }
  const std::byte* rec = region_ + DATA_AREA_OFFSET + offset;
  const std::uint64_t path_len = load_u64_le(rec + RECORD_PATH_LEN_OFFSET);
  if (path_len != size - RECORD_HEADER_SIZE) {
    s.damage = "path length disagrees with the entry's size";
    return s;
  }
  if (path_len % 2 != 0) {
    s.damage = "odd path length";
    return s;
  }
  const auto mode = std::to_integer<std::uint8_t>(rec[RECORD_MODE_OFFSET]);
  if (!is_access_mode(mode)) {
    s.damage = "unknown access mode";
    return s;
  }
  s.state = SlotState::Record;
  s.mode = mode;
  s.path_bytes = std::span<const std::byte>(rec + RECORD_PATH_OFFSET, std::size_t(path_len));
  return s;
}

}  // namespace quarn
