#include <cstring>

#include "view_read.h"

namespace quarn::view_read {

std::shared_ptr<const void> hold() { return nullptr; }

bool copy(void* dst, const std::byte* src, std::size_t bytes) {
  if (bytes != 0) std::memcpy(dst, src, bytes);
  return true;
}

}  // namespace quarn::view_read
