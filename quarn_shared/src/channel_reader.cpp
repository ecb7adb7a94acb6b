#include "quarn_shared/ipc/channel_reader.h"

#include <algorithm>

#include "quarn_shared/ipc/channel_file.h"
#include "quarn_shared/view_read.h"

namespace quarn {

std::u16string ChannelSlot::path() const {
  std::u16string s(path_bytes.size() / 2, u'\0');
  for (std::size_t k = 0; k < s.size(); ++k)
    s[k] = char16_t(std::to_integer<unsigned>(path_bytes[2 * k]) |
                    (std::to_integer<unsigned>(path_bytes[2 * k + 1]) << 8));
  return s;
}

namespace {

// The granule in which a view's pages are there or not: 4 KiB on every
// system the channel runs on. An index entry (8 bytes, 8-aligned) never
// spans two.
constexpr std::uint64_t PAGE = 4096;

}  // namespace

std::variant<ChannelReader, std::string> ChannelReader::over(const MappedFile& file) {
  return make(file.bytes(), {}, file.path());
}

std::string ChannelReader::unreadable_at(std::uint64_t offset) const {
  // What the system says of the file's volume, asked once the first page fails.
  if (!file_.empty() && !volume_asked_) {
    volume_asked_ = true;
    read_failure_ = volume_full_text(file_);
  }
  std::string text = "the channel file could not be read at offset " + std::to_string(offset);
  text += ": ";
  text += read_failure_.empty() ? std::string("its page could not be paged in") : read_failure_;
  return text;
}

bool ChannelReader::read_entry(std::uint64_t index, std::uint64_t& entry) const {
  // One load with acquire order: a follower reads entries that writers are
  // publishing, and a non-zero entry must bring the record's bytes with it.
  // (The channel is little-endian, as every system it runs on.)
  return view_read::load_u64_acquire(entry, region_ + INDEX_OFFSET + 8 * index);
}

bool ChannelReader::read_header(std::uint64_t& count, std::uint64_t& cursor) const {
  // Word by word, each read whole: writers may still be at work. The cursor
  // after the count: an overflow bound from it is then no lower than the one
  // the count was flagged under.
  return view_read::load_u64_acquire(count, region_ + HEADER_RECORD_COUNT_OFFSET) &&
         view_read::load_u64_acquire(cursor, region_ + HEADER_BYTE_CURSOR_OFFSET);
}

bool ChannelReader::refresh() {
  std::uint64_t count = 0;
  std::uint64_t cursor = 0;
  if (!read_header(count, cursor)) return false;
  set_header(count, cursor);
  return true;
}

void ChannelReader::set_header(std::uint64_t count, std::uint64_t cursor) {
  byte_cursor_ = cursor;
  if (count & OVERFLOW_FLAG) {
    overflowed_ = true;
    // Only an append whose byte range fitted takes a slot, each such range
    // holds at least one 9-byte record and ranges never overlap: no slot at
    // or above this bound was ever handed out.
    walk_ = std::min<std::uint64_t>(MAX_RECORDS, std::min<std::uint64_t>(cursor, capacity_) / RECORD_HEADER_SIZE);
  } else {
    // Above the index only for the moment between the claim of a slot past
    // it and the flag its writer then stores.
    walk_ = std::min<std::uint64_t>(count, MAX_RECORDS);
  }
}

std::variant<ChannelReader, std::string> ChannelReader::over(std::span<const std::byte> region,
                                                             std::string read_failure) {
  return make(region, std::move(read_failure), {});
}

std::variant<ChannelReader, std::string> ChannelReader::make(std::span<const std::byte> region,
                                                             std::string read_failure, std::filesystem::path file) {
  const std::uint64_t size = region.size();
  if (size < MIN_CHANNEL_SIZE || size > MAX_CHANNEL_SIZE)
    return "not a channel: " + std::to_string(size) + " bytes (a channel has " +
           std::to_string(MIN_CHANNEL_SIZE) + " to " + std::to_string(MAX_CHANNEL_SIZE) + ")";
  if (reinterpret_cast<std::uintptr_t>(region.data()) % 8 != 0)
    return std::string("the channel's region is not 8-byte aligned");
  ChannelReader r;
  r.region_ = region.data();
  r.capacity_ = std::uint32_t(size - DATA_AREA_OFFSET);
  r.read_failure_ = std::move(read_failure);
  r.file_ = std::move(file);
  r.guard_ = view_read::hold();
  std::uint64_t count = 0;
  std::uint64_t cursor = 0;
  if (!r.read_header(count, cursor)) return r.unreadable_at(0);
  if (!(count & OVERFLOW_FLAG) && count > MAX_RECORDS)
    return "damaged channel header: record count " + std::to_string(count) + " exceeds the index of " +
           std::to_string(MAX_RECORDS) + " slots";
  r.set_header(count, cursor);
  return r;
}

ChannelSlot ChannelReader::slot(std::uint64_t index) const {
  ChannelSlot s;
  s.slot = s.last_slot = index;
  if (!read_entry(index, s.entry)) {
    s.state = SlotState::Damaged;
    s.index_unreadable = true;
    s.damage = unreadable_at(INDEX_OFFSET + 8 * index);
    return s;
  }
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
  std::byte head[RECORD_HEADER_SIZE];
  if (!view_read::copy(head, rec, RECORD_HEADER_SIZE)) {
    s.damage = unreadable_at(DATA_AREA_OFFSET + offset);
    return s;
  }
  const std::uint64_t path_len = load_u64_le(head + RECORD_PATH_LEN_OFFSET);
  if (path_len != size - RECORD_HEADER_SIZE) {
    s.damage = "path length disagrees with the entry's size";
    return s;
  }
  if (path_len % 2 != 0) {
    s.damage = "odd path length";
    return s;
  }
  const auto mode = std::to_integer<std::uint8_t>(head[RECORD_MODE_OFFSET]);
  if (!is_access_mode(mode)) {
    s.damage = "unknown access mode";
    return s;
  }
  // Read once through the copy that cannot fault: a page read so is in
  // memory, and the path is then handed out where it lies.
  path_.resize(std::size_t(path_len));
  if (!view_read::copy(path_.data(), rec + RECORD_PATH_OFFSET, std::size_t(path_len))) {
    s.damage = unreadable_at(DATA_AREA_OFFSET + offset + RECORD_PATH_OFFSET);
    return s;
  }
  s.state = SlotState::Record;
  s.mode = mode;
  s.path_bytes = std::span<const std::byte>(rec + RECORD_PATH_OFFSET, std::size_t(path_len));
  return s;
}

ChannelSlot ChannelReader::next(std::uint64_t index) const {
  ChannelSlot s = slot(index);
  if (!s.index_unreadable) return s;
  // The stretch goes on page by page while the first entry of the next page
  // cannot be read either: one fault per page, not one per slot.
  std::uint64_t end = index + 1;  // the first slot past the stretch, so far
  for (;;) {
    const std::uint64_t page_end = ((INDEX_OFFSET + 8 * (end - 1)) / PAGE + 1) * PAGE;
    end = std::min(walk_, (page_end - INDEX_OFFSET) / 8);
    std::uint64_t entry = 0;
    if (end >= walk_ || read_entry(end, entry)) break;
    ++end;
  }
  s.last_slot = std::max(index, end - 1);
  return s;
}

}  // namespace quarn
