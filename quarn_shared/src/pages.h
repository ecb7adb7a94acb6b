// Whole pages straight from the system, for the block pool: VirtualAlloc on
// Windows, mmap elsewhere. Null when the system has none left.
#pragma once

#include <cstddef>

namespace quarn::pages {

std::byte* allocate(std::size_t bytes);
void release(std::byte* p, std::size_t bytes);

}  // namespace quarn::pages
