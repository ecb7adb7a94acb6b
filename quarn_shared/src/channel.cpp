#include "quarn_shared/ipc/channel.h"

namespace quarn {

static_assert(std::atomic_ref<std::int64_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);

RegionCheck ChannelWriter::from_region(void* view, std::uint64_t size, ChannelWriter& out) {
  if (size < DATA_AREA_OFFSET || size - DATA_AREA_OFFSET > 0xFFFFFFFFull ||
      reinterpret_cast<std::uintptr_t>(view) % 8 != 0)
    return RegionCheck::CannotHold;
  auto* region = static_cast<std::byte*>(view);
  const auto count = std::atomic_ref<std::int64_t>(*reinterpret_cast<std::int64_t*>(region))
                         .load(std::memory_order_acquire);
  if (count < 0) return RegionCheck::Overflowed;
  out.header = region;
  out.index = region + INDEX_OFFSET;
  out.max_records = MAX_RECORDS;
  out.data = region + DATA_AREA_OFFSET;
  out.capacity = static_cast<std::uint32_t>(size - DATA_AREA_OFFSET);
  out.view = view;
  out.view_size = size;
  return RegionCheck::Ok;
}

}  // namespace quarn
