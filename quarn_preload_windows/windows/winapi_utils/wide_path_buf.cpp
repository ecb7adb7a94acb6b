/*
 * Grows a path buffer exactly to the requested size, leaving the inline array for the heap.
 */
#include "windows/winapi_utils/wide_path_buf.h"

#include <cstring>

#include "windows/winapi_utils/process_heap.h"

namespace quarn {

WidePathBuf::~WidePathBuf() {
  if (on_heap()) heap_free(data_);
}

void WidePathBuf::reserve(std::size_t units) {
  if (units <= capacity_) return;
  if (on_heap()) {
    data_ = heap_realloc_units(data_, units);
  } else {
    char16_t* p = heap_alloc_units(units);
    // Units written beyond size_ are not carried over.
    std::memcpy(p, inline_, size_ * sizeof(char16_t));
    data_ = p;
  }
  capacity_ = units;
}

void WidePathBuf::terminate() {
  // With 260 units inline, this moves them to a 261-unit heap block.
  reserve(size_ + 1);
  data_[size_] = u'\0';
}

}  // namespace quarn
