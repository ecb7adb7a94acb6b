// Finding the image file name in the attribute list that NtCreateUserProcess
// receives. Plain reads over the caller's bytes, so it builds and is tested
// without windows.h; the hook hands it the raw list pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quarn {

// PS_ATTRIBUTE_LIST layout (x64):
//   0   u64  TotalLength    bytes of the list, this field included
//   8   attributes, 32 bytes each:
//         0  u64  Attribute     (PS_ATTRIBUTE_IMAGE_NAME = 0x20005)
//         8  u64  Size          bytes at ValuePtr
//        16  u64  ValuePtr
//        24  u64  ReturnLength
inline constexpr std::uint64_t PS_ATTRIBUTE_IMAGE_NAME = 0x20005;
inline constexpr std::size_t ATTRIBUTE_LIST_HEADER_SIZE = 8;
inline constexpr std::size_t ATTRIBUTE_SIZE = 32;
inline constexpr std::size_t ATTRIBUTE_KIND_OFFSET = 0;
inline constexpr std::size_t ATTRIBUTE_SIZE_OFFSET = 8;
inline constexpr std::size_t ATTRIBUTE_VALUE_OFFSET = 16;

struct ImageName {
  const std::byte* bytes;
  std::size_t size;  // even: the attribute's Size with its lowest bit cleared
};

// The first PS_ATTRIBUTE_IMAGE_NAME attribute of `list` with a non-null value,
// taken as the caller passed it (not cut at a zero unit). Nothing when the list
// is null, holds no such attribute, or that attribute's ValuePtr is null.
std::optional<ImageName> find_image_name(const std::byte* list);

}  // namespace quarn
