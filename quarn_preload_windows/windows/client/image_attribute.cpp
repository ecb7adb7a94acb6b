#include "image_attribute.h"

#include <cstring>

namespace quarn {

namespace {
std::uint64_t read_u64(const std::byte* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);  // the caller's list need not be aligned
  return v;
}
}  // namespace

std::optional<ImageName> find_image_name(const std::byte* list) {
  if (list == nullptr) return std::nullopt;
  const std::uint64_t total = read_u64(list);
  if (total < ATTRIBUTE_LIST_HEADER_SIZE) return std::nullopt;
  const std::uint64_t count = (total - ATTRIBUTE_LIST_HEADER_SIZE) / ATTRIBUTE_SIZE;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::byte* attribute = list + ATTRIBUTE_LIST_HEADER_SIZE + i * ATTRIBUTE_SIZE;
    if (read_u64(attribute + ATTRIBUTE_KIND_OFFSET) != PS_ATTRIBUTE_IMAGE_NAME) continue;
    // Only the first image-name attribute counts, whatever its value.
    const std::uint64_t value = read_u64(attribute + ATTRIBUTE_VALUE_OFFSET);
    if (value == 0) return std::nullopt;
    const std::uint64_t size = read_u64(attribute + ATTRIBUTE_SIZE_OFFSET) & ~std::uint64_t(1);
    return ImageName{reinterpret_cast<const std::byte*>(static_cast<std::uintptr_t>(value)),
                     static_cast<std::size_t>(size)};
  }
  return std::nullopt;
}

}  // namespace quarn
