// Finding the image file name in the attribute list that NtCreateUserProcess
// receives. Plain reads over the caller's bytes, so it builds and is tested
// without windows.h; the hook hands it the raw list pointer and a reader that
// cannot fault (the list is the caller's memory, which the system would merely
// reject if it were unreadable).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "windows/convert/nt_layout.h"

namespace quarn {

// PS_ATTRIBUTE_LIST layout (nt_layout.h holds both widths' offsets):
//   64-bit  32-bit
//   0       0       SIZE_T  TotalLength   bytes of the list, this field included
//   8       4       attributes, 32 (16) bytes each:
//     0     0         ULONG_PTR  Attribute     (PS_ATTRIBUTE_IMAGE_NAME = 0x20005)
//     8     4         SIZE_T     Size          bytes at ValuePtr
//     16    8         PVOID      ValuePtr
//     24    12        PSIZE_T    ReturnLength
inline constexpr std::uint64_t PS_ATTRIBUTE_IMAGE_NAME = 0x20005;

struct ImageName {
  const std::byte* bytes;
  std::size_t size;  // even: the attribute's Size with its lowest bit cleared
};

// The first PS_ATTRIBUTE_IMAGE_NAME attribute of `list` with a non-null value,
// taken as the caller passed it (not cut at a zero unit). Nothing when the list
// is null, holds no such attribute, that attribute's ValuePtr is null, or the
// list cannot be read. read(void* dst, const void* src, size_t n) copies n
// bytes and returns false when the source is unreadable. `layout` is the
// caller's width.
template <class Read>
std::optional<ImageName> find_image_name(const std::byte* list, Read&& read,
                                         const NtLayout& layout = NATIVE_NT_LAYOUT) {
  if (list == nullptr) return std::nullopt;
  std::byte total_bytes[8];
  if (!read(total_bytes, list, layout.pointer)) return std::nullopt;
  const std::uint64_t total = load_pointer_le(layout, total_bytes);
  if (total < layout.attribute_list_header) return std::nullopt;
  const std::uint64_t count = (total - layout.attribute_list_header) / layout.attribute_size;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::byte* attribute = list + layout.attribute_list_header + i * layout.attribute_size;
    std::byte fields[3 * 8];  // Attribute, Size, ValuePtr
    if (!read(fields, attribute, 3 * layout.pointer)) return std::nullopt;
    if (load_pointer_le(layout, fields + layout.attribute_kind) != PS_ATTRIBUTE_IMAGE_NAME) continue;
    // Only the first image-name attribute counts, whatever its value.
    const std::uint64_t value = load_pointer_le(layout, fields + layout.attribute_value);
    if (value == 0) return std::nullopt;
    const std::uint64_t size = load_pointer_le(layout, fields + layout.attribute_value_size);
    return ImageName{reinterpret_cast<const std::byte*>(static_cast<std::uintptr_t>(value)),
                     static_cast<std::size_t>(size & ~std::uint64_t(1))};
  }
  return std::nullopt;
}

}  // namespace quarn
