#include "quarn_shared/ipc/channel.h"

namespace quarn {

static_assert(std::atomic_ref<std::int64_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);

namespace {

// Size, alignment and flag, the same for a whole view and for windows.
RegionCheck check_region(const void* header, std::uint64_t size) {
  if (size < DATA_AREA_OFFSET || size - DATA_AREA_OFFSET > 0xFFFFFFFFull ||
      reinterpret_cast<std::uintptr_t>(header) % 8 != 0)
    return RegionCheck::CannotHold;
  const auto count = std::atomic_ref<std::int64_t>(*reinterpret_cast<std::int64_t*>(const_cast<void*>(header)))
                         .load(std::memory_order_acquire);
  return count < 0 ? RegionCheck::Overflowed : RegionCheck::Ok;
}

}  // namespace

RegionCheck ChannelWriter::from_windows(const ChannelWindows* windows, ChannelWriter& out) {
  const RegionCheck check = check_region(windows->header(), windows->file_size());
  if (check != RegionCheck::Ok) return check;
  out = ChannelWriter{};
  out.header = windows->header();
  out.capacity = static_cast<std::uint32_t>(windows->file_size() - DATA_AREA_OFFSET);
  out.view = windows->header();
  out.view_size = windows->header_view_length();
  out.windows = windows;
  return RegionCheck::Ok;
}

RegionCheck ChannelWriter::from_region(void* view, std::uint64_t size, ChannelWriter& out) {
  if (const RegionCheck check = check_region(view, size); check != RegionCheck::Ok) return check;
  auto* region = static_cast<std::byte*>(view);
  out.header = region;
  out.index = region + INDEX_OFFSET;
  out.max_records = MAX_RECORDS;
  out.data = region + DATA_AREA_OFFSET;
  out.capacity = static_cast<std::uint32_t>(size - DATA_AREA_OFFSET);
  out.view = view;
  out.view_size = size;
  out.windows = nullptr;
  return RegionCheck::Ok;
}

}  // namespace quarn
