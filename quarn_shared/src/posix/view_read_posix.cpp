#include <atomic>
#include <cstring>

#include "quarn_shared/view_read.h"

namespace quarn::view_read {

std::shared_ptr<const void> hold() { return nullptr; }

bool copy(void* dst, const std::byte* src, std::size_t bytes) {
  if (bytes != 0) std::memcpy(dst, src, bytes);
  return true;
}

bool load_u64_acquire(std::uint64_t& out, const std::byte* src) {
  // The writers' stores are atomic: so is this load (an ordinary copy would
  // be a data race for the compiler and for the thread sanitizer).
  out = std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(const_cast<std::byte*>(src)))
            .load(std::memory_order_acquire);
  return true;
}

}  // namespace quarn::view_read
