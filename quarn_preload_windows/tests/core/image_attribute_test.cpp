#include "windows/client/image_attribute.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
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

const char16_t IMAGE[] = u"\\??\\C:\\windows\\system32\\cmd.exe";
// Where a 32-bit caller's image name would be: the walk never reads it.
constexpr std::uint64_t IMAGE_32 = 0x00403000;

// A little-endian field of `width` bytes.
void put(std::byte* at, std::uint64_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) at[i] = static_cast<std::byte>(v >> (8 * i));
}

// Lays out a PS_ATTRIBUTE_LIST of the layout's width with the given
// TotalLength, one byte off any 8-byte boundary so that the walk cannot rely
// on alignment. In a 32-bit list IMAGE stands for IMAGE_32.
std::vector<std::byte> make_list(std::uint64_t total, const std::vector<Attribute>& attributes,
                                 const quarn::NtLayout& layout = quarn::NT_LAYOUT_64) {
  const std::size_t p = layout.pointer;
  std::vector<std::byte> buffer(1 + p + 4 * p * attributes.size());
  std::byte* list = buffer.data() + 1;
  put(list, total, p);
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    std::byte* a = list + layout.attribute_list_header + layout.attribute_size * i;
    std::uint64_t value = reinterpret_cast<std::uintptr_t>(attributes[i].value);
    if (p == 4 && attributes[i].value == IMAGE) value = IMAGE_32;
    put(a + layout.attribute_kind, attributes[i].kind, p);
    put(a + layout.attribute_value_size, attributes[i].size, p);
    put(a + layout.attribute_value, value, p);
    put(a + 3 * p, 0, p);  // ReturnLength
  }
  return buffer;
}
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
  // The totals are a 64-bit list's; a 32-bit list has half-size fields after
  // a 4-byte TotalLength and gives the same answers.
  for (const quarn::NtLayout* layout : {&quarn::NT_LAYOUT_64, &quarn::NT_LAYOUT_32}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (layout->pointer == 4 ? ", 32-bit" : ", 64-bit"));
      const std::uint64_t total = layout->pointer == 8 ? c.total : c.total < 8 ? c.total / 2 : (c.total - 8) / 2 + 4;
      auto buffer = make_list(total, c.attributes, *layout);
      const auto name = quarn::find_image_name(buffer.data() + 1, plain_read, *layout);
      ASSERT_EQ(name.has_value(), c.found);
      if (!c.found) continue;
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(name->bytes),
                layout->pointer == 8 ? reinterpret_cast<std::uintptr_t>(IMAGE) : IMAGE_32);
      EXPECT_EQ(name->size, c.size);
    }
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
  EXPECT_FALSE(quarn::find_image_name(buffer.data() + 1, failing_second_attribute, quarn::NT_LAYOUT_64).has_value());
  EXPECT_EQ(reads, 3);
}

// The start of the new process from its image information, in both widths:
// found where the attribute is there and big enough, never read past it. The
// information stands at a made-up address that fits either width, which the
// reader turns into the test's buffer.
TEST(FindImageStart, Cases) {
  constexpr std::uintptr_t INFO_AT = 0x00500000;
  const auto* info_at = reinterpret_cast<const void*>(INFO_AT);
  for (const quarn::NtLayout* layout : {&quarn::NT_LAYOUT_64, &quarn::NT_LAYOUT_32}) {
    const bool wide = layout->pointer == 8;
    SCOPED_TRACE(wide ? "64-bit" : "32-bit");
    const std::size_t machine_at = quarn::image_info_machine_offset(*layout);
    std::vector<std::byte> info(machine_at + 16);
    put(info.data(), wide ? 0x1400014F0ull : 0x4014C0ull, layout->pointer);
    put(info.data() + machine_at, wide ? 0x8664 : 0x14C, 2);
    std::size_t beyond = 0;  // bytes read past the attribute's stated size
    std::uint64_t stated = 0;
    auto read = [&](void* dst, const void* src, std::size_t n) {
      const auto at = reinterpret_cast<std::uintptr_t>(src);
      if (at >= INFO_AT && at < INFO_AT + info.size()) {
        if (at - INFO_AT + n > stated) ++beyond;
        std::memcpy(dst, info.data() + (at - INFO_AT), n);
        return true;
      }
      std::memcpy(dst, src, n);
      return true;
    };
    struct StartCase {
      const char* what;
      std::vector<Attribute> attributes;
      bool found;
    } cases[] = {
        {"after the name and the client id",
         {{0x20005, 10, IMAGE}, {CLIENT_ID, 16, IMAGE}, {6, machine_at + 16, info_at}},
         true},
        {"just big enough", {{6, machine_at + 2, info_at}}, true},
        {"too small for the machine", {{6, machine_at + 1, info_at}}, false},
        {"null value", {{6, machine_at + 16, nullptr}}, false},
        {"none", {{0x20005, 10, IMAGE}, {CLIENT_ID, 16, IMAGE}}, false},
    };
    for (const StartCase& c : cases) {
      SCOPED_TRACE(c.what);
      stated = c.attributes.back().size;
      beyond = 0;
      const std::uint64_t total = layout->pointer + 4 * layout->pointer * c.attributes.size();
      auto buffer = make_list(total, c.attributes, *layout);
      const auto start = quarn::find_image_start(buffer.data() + 1, read, *layout);
      EXPECT_EQ(beyond, 0u);
      ASSERT_EQ(start.has_value(), c.found);
      if (!c.found) continue;
      EXPECT_EQ(start->entry, wide ? 0x1400014F0ull : 0x4014C0ull);
      EXPECT_EQ(start->machine, wide ? 0x8664 : 0x14C);
    }
  }
}

TEST(FindImageStart, UnreadableInformation) {
  std::vector<std::byte> info(64);
  auto buffer = make_list(40, {{6, 64, info.data()}});
  int reads = 0;
  auto failing_info = [&](void* dst, const void* src, std::size_t n) {
    if (src == info.data()) return false;
    ++reads;
    std::memcpy(dst, src, n);
    return true;
  };
  EXPECT_FALSE(quarn::find_image_start(buffer.data() + 1, failing_info, quarn::NT_LAYOUT_64).has_value());
  EXPECT_EQ(reads, 2) << "the list's length and the one attribute";
}

}  // namespace
