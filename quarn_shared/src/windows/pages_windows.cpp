/*
 * Page allocation straight from the system: zeroed read-write memory, or null on failure.
 */
#include <windows.h>

#include "pages.h"

namespace quarn::pages {

std::byte* allocate(std::size_t bytes) {
  return static_cast<std::byte*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

// MEM_RELEASE demands size 0 and the exact base address.
void release(std::byte* p, std::size_t) { VirtualFree(p, 0, MEM_RELEASE); }

}  // namespace quarn::pages
