#include <sys/mman.h>

#include "pages.h"

namespace quarn::pages {

std::byte* allocate(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<std::byte*>(p);
}

void release(std::byte* p, std::size_t bytes) { ::munmap(p, bytes); }

}  // namespace quarn::pages
