// The attribute walk over arbitrary bytes, read through a reader that, like
// the hook's guarded one, refuses anything outside the caller's buffer: the
// walk must end, read nothing else, and only ever return an even size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "windows/client/image_attribute.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* begin = reinterpret_cast<const std::byte*>(data);
  const auto* end = begin + size;
  auto bounded = [&](void* dst, const void* src, std::size_t n) {
    const auto* s = static_cast<const std::byte*>(src);
    if (s < begin || s > end || n > static_cast<std::size_t>(end - s)) return false;
    std::memcpy(dst, s, n);
    return true;
  };
  // As a 64-bit and as a 32-bit caller's list.
  for (const quarn::NtLayout* layout : {&quarn::NT_LAYOUT_64, &quarn::NT_LAYOUT_32})
    if (const auto name = quarn::find_image_name(size == 0 ? nullptr : begin, bounded, *layout))
      if (name->size % 2 != 0 || name->bytes == nullptr) std::abort();
  return 0;
}
