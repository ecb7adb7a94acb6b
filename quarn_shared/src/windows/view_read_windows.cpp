#include "quarn_shared/view_read.h"

#include <atomic>
#include <cstring>

#include "quarn_shared/guarded_memory.h"

namespace quarn::view_read {

std::shared_ptr<const void> hold() { return hold_fault_guard(); }

bool copy(void* dst, const std::byte* src, std::size_t bytes) { return quarn_guarded_copy(dst, src, bytes) == 0; }

bool load_u64_acquire(std::uint64_t& out, const std::byte* src) {
  // The guarded copy moves 8 aligned bytes with one 8-byte load in both
  // widths (movq), so the word is read whole; x86 loads are not reordered
  // with later loads, and the call is opaque to the compiler: acquire order
  // without a fence. The fence below only tells the compiler so.
  std::byte bytes[8];
  if (quarn_guarded_copy(bytes, src, 8) != 0) return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  std::memcpy(&out, bytes, 8);
  return true;
}

}  // namespace quarn::view_read
