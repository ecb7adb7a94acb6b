// Finding the image file name in the attribute list that NtCreateUserProcess
// receives. Plain reads over the caller's bytes, so it builds and is tested
// without windows.h; the hook hands it the raw list pointer and a reader that
// cannot fault (the list is the caller's memory, which the system would merely
// reject if it were unreadable).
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
// is null, holds no such attribute, that attribute's ValuePtr is null, or the
// list cannot be read. read(void* dst, const void* src, size_t n) copies n
// bytes and returns false when the source is unreadable.
template <class Read>
std::optional<ImageName> find_image_name(const std::byte* list, Read&& read) {
  if (list == nullptr) return std::nullopt;
  std::uint64_t total = 0;
  if (!read(&total, list, sizeof total)) return std::nullopt;
  if (total < ATTRIBUTE_LIST_HEADER_SIZE) return std::nullopt;
  const std::uint64_t count = (total - ATTRIBUTE_LIST_HEADER_SIZE) / ATTRIBUTE_SIZE;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::byte* attribute = list + ATTRIBUTE_LIST_HEADER_SIZE + i * ATTRIBUTE_SIZE;
    std::uint64_t fields[3];  // Attribute, Size, ValuePtr
    if (!read(fields, attribute, sizeof fields)) return std::nullopt;
    if (fields[ATTRIBUTE_KIND_OFFSET / 8] != PS_ATTRIBUTE_IMAGE_NAME) continue;
    // Only the first image-name attribute counts, whatever its value.
    const std::uint64_t value = fields[ATTRIBUTE_VALUE_OFFSET / 8];
    if (value == 0) return std::nullopt;
    return ImageName{reinterpret_cast<const std::byte*>(static_cast<std::uintptr_t>(value)),
                     static_cast<std::size_t>(fields[ATTRIBUTE_SIZE_OFFSET / 8] & ~std::uint64_t(1))};
  }
  return std::nullopt;
}

}  // namespace quarn
