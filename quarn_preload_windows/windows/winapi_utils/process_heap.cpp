#include "windows/winapi_utils/process_heap.h"

#include <windows.h>

#include "quarn_shared/fatal.h"

namespace quarn {
namespace {

// Memory exhaustion inside a hook cannot be reported to the caller and must
// not drop records silently: the process ends.
[[noreturn]] void out_of_memory() { fatal_exit("out of memory while recording a file access"); }

}  // namespace

char16_t* heap_alloc_units(std::size_t units) {
  void* p = HeapAlloc(GetProcessHeap(), 0, units * sizeof(char16_t));
  if (p == nullptr) out_of_memory();
  return static_cast<char16_t*>(p);
}

char16_t* heap_realloc_units(char16_t* p, std::size_t units) {
  void* q = HeapReAlloc(GetProcessHeap(), 0, p, units * sizeof(char16_t));
  if (q == nullptr) out_of_memory();
  return static_cast<char16_t*>(q);
}

void heap_free(void* p) {
  if (p != nullptr) HeapFree(GetProcessHeap(), 0, p);
}

}  // namespace quarn
