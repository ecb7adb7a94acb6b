#include "windows/client/image_attribute.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

bool plain_read(void* dst, const void* src, std::size_t n) {
  std::memcpy(dst, src, n);
  return true;
}

struct Attribute {
  std::uint64_t kind, size;
  const void* value;
};

// Lays out a PS_ATTRIBUTE_LIST with the given TotalLength, one byte off any
// 8-byte boundary so that the walk cannot rely on alignment.
std::vector<std::byte> make_list(std::uint64_t total, const std::vector<Attribute>& attributes) {
  std::vector<std::byte> buffer(1 + 8 + 32 * attributes.size());
  std::byte* list = buffer.data() + 1;
  std::memcpy(list, &total, 8);
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    std::byte* a = list + 8 + 32 * i;
    const auto value = reinterpret_cast<std::uint64_t>(attributes[i].value);
    const std::uint64_t returned = 0;
    std::memcpy(a, &attributes[i].kind, 8);
    std::memcpy(a + 8, &attributes[i].size, 8);
    std::memcpy(a + 16, &value, 8);
    std::memcpy(a + 24, &returned, 8);
  }
  return buffer;
}

const char16_t IMAGE[] = u"\\??\\C:\\windows\\system32\\cmd.exe";
constexpr std::uint64_t IMAGE_BYTES = sizeof IMAGE - 2;
constexpr std::uint64_t CLIENT_ID = 0x10003;

struct Case {
  const char* what;
  std::uint64_t total;
  std::vector<Attribute> attributes;
  bool found;
  std::size_t size;
};

TEST(FindImageName, Cases) {
  const Case cases[] = {
      {"only the length field", 8, {{0x20005, IMAGE_BYTES, IMAGE}}, false, 0},
      {"length below one attribute", 39, {{0x20005, IMAGE_BYTES, IMAGE}}, false, 0},
      {"length below the header", 0, {{0x20005, IMAGE_BYTES, IMAGE}}, false, 0},
      {"one image attribute", 40, {{0x20005, IMAGE_BYTES, IMAGE}}, true, IMAGE_BYTES},
      {"odd size loses its low bit", 40, {{0x20005, 41, IMAGE}}, true, 40},
      {"null value", 40, {{0x20005, IMAGE_BYTES, nullptr}}, false, 0},
      {"after another attribute", 72, {{CLIENT_ID, 16, IMAGE}, {0x20005, 10, IMAGE}}, true, 10},
      {"beyond the length", 71, {{CLIENT_ID, 16, IMAGE}, {0x20005, 10, IMAGE}}, false, 0},
      {"first image attribute wins", 72, {{0x20005, 0, nullptr}, {0x20005, 10, IMAGE}}, false, 0},
      {"no image attribute", 72, {{CLIENT_ID, 16, IMAGE}, {0x20008, 8, IMAGE}}, false, 0},
      {"zero size", 40, {{0x20005, 0, IMAGE}}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto buffer = make_list(c.total, c.attributes);
    const auto name = quarn::find_image_name(buffer.data() + 1, plain_read);
    ASSERT_EQ(name.has_value(), c.found);
    if (!c.found) continue;
    EXPECT_EQ(static_cast<const void*>(name->bytes), static_cast<const void*>(IMAGE));
    EXPECT_EQ(name->size, c.size);
  }
}

TEST(FindImageName, NullList) { EXPECT_FALSE(quarn::find_image_name(nullptr, plain_read).has_value()); }

// A list that turns unreadable part-way gives nothing rather than a guess.
TEST(FindImageName, UnreadableList) {
  auto buffer = make_list(72, {{CLIENT_ID, 16, IMAGE}, {0x20005, 10, IMAGE}});
  int reads = 0;
  auto failing_second_attribute = [&](void* dst, const void* src, std::size_t n) {
    if (++reads == 3) return false;
    std::memcpy(dst, src, n);
    return true;
  };
  EXPECT_FALSE(quarn::find_image_name(buffer.data() + 1, failing_second_attribute).has_value());
  EXPECT_EQ(reads, 3);
}

}  // namespace
