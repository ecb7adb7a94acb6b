// Buffers of one resolution come from the process heap and go back to it
// before the resolution returns. Running out of memory ends the process.
#pragma once

#include <cstddef>

namespace quarn {

char16_t* heap_alloc_units(std::size_t units);
char16_t* heap_realloc_units(char16_t* p, std::size_t units);
void heap_free(void* p);

// Owns one process-heap block of UTF-16 units.
class HeapUnits {
 public:
  explicit HeapUnits(std::size_t units) : p_(heap_alloc_units(units)) {}
  ~HeapUnits() { heap_free(p_); }
  HeapUnits(const HeapUnits&) = delete;
  HeapUnits& operator=(const HeapUnits&) = delete;
  char16_t* get() const { return p_; }

 private:
  char16_t* p_;
};

}  // namespace quarn
