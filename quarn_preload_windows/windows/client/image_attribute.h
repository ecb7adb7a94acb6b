// Finding the image file name in the attribute list that NtCreateUserProcess
// receives, and after the call the new process's start in it. Plain reads
// over the caller's bytes, so it builds and is tested without windows.h; the
// hook hands it the raw list pointer and a reader that cannot fault (the list
// is the caller's memory, which the system would merely reject if it were
// unreadable).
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
// Output: the SECTION_IMAGE_INFORMATION of the new process's image, which
// begins with PVOID TransferAddress (the entry point) and holds USHORT
// Machine at 48 (64-bit) or 32 (32-bit).
inline constexpr std::uint64_t PS_ATTRIBUTE_IMAGE_INFO = 0x00006;
inline std::size_t image_info_machine_offset(const NtLayout& layout) { return layout.pointer == 8 ? 48 : 32; }

struct ImageName {
  const std::byte* bytes;
  std::size_t size;  // even: the attribute's Size with its lowest bit cleared
};

struct AttributeValue {
  std::uint64_t value;  // ValuePtr, never 0
  std::uint64_t size;
};

// The first attribute of `kind` in `list` with a non-null value. Nothing when
// the list is null, holds no such attribute, that attribute's ValuePtr is
// null, or the list cannot be read. read(void* dst, const void* src, size_t n)
// copies n bytes and returns false when the source is unreadable. `layout` is
// the caller's width.
template <class Read>
std::optional<AttributeValue> find_attribute(const std::byte* list, std::uint64_t kind, Read&& read,
                                             const NtLayout& layout) {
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
    if (load_pointer_le(layout, fields + layout.attribute_kind) != kind) continue;
    // Only the first attribute of the kind counts, whatever its value.
    const std::uint64_t value = load_pointer_le(layout, fields + layout.attribute_value);
    if (value == 0) return std::nullopt;
    return AttributeValue{value, load_pointer_le(layout, fields + layout.attribute_value_size)};
  }
  return std::nullopt;
}

// The first PS_ATTRIBUTE_IMAGE_NAME attribute of `list` with a non-null value,
// taken as the caller passed it (not cut at a zero unit); as find_attribute.
template <class Read>
std::optional<ImageName> find_image_name(const std::byte* list, Read&& read,
                                         const NtLayout& layout = NATIVE_NT_LAYOUT) {
  const auto found = find_attribute(list, PS_ATTRIBUTE_IMAGE_NAME, read, layout);
  if (!found) return std::nullopt;
  return ImageName{reinterpret_cast<const std::byte*>(static_cast<std::uintptr_t>(found->value)),
                   static_cast<std::size_t>(found->size & ~std::uint64_t(1))};
}

// Where a process that the system has just created starts, as its image
// information says: the entry point's address and the image's machine.
struct ImageStart {
  std::uint64_t entry;
  std::uint16_t machine;
};

// The start from the PS_ATTRIBUTE_IMAGE_INFO attribute of a creation's
// `list`, read after the call has filled it in; nothing where there is none,
// it is too small to hold the machine, or it cannot be read.
template <class Read>
std::optional<ImageStart> find_image_start(const std::byte* list, Read&& read,
                                           const NtLayout& layout = NATIVE_NT_LAYOUT) {
  const auto found = find_attribute(list, PS_ATTRIBUTE_IMAGE_INFO, read, layout);
  const std::size_t machine_at = image_info_machine_offset(layout);
  if (!found || found->size < machine_at + 2) return std::nullopt;
  const auto* info = reinterpret_cast<const std::byte*>(static_cast<std::uintptr_t>(found->value));
  std::byte entry[8], machine[2];
  if (!read(entry, info, layout.pointer) || !read(machine, info + machine_at, 2)) return std::nullopt;
  return ImageStart{load_pointer_le(layout, entry),
                    static_cast<std::uint16_t>(std::to_integer<std::uint16_t>(machine[0]) |
                                               std::to_integer<std::uint16_t>(machine[1]) << 8)};
}

}  // namespace quarn
