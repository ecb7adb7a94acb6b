#include "view_read.h"

#include "quarn_shared/guarded_memory.h"

namespace quarn::view_read {

std::shared_ptr<const void> hold() { return hold_fault_guard(); }

bool copy(void* dst, const std::byte* src, std::size_t bytes) { return quarn_guarded_copy(dst, src, bytes) == 0; }

}  // namespace quarn::view_read
