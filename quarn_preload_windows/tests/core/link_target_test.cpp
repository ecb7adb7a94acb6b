#include "windows/convert/link_target.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quarn {
namespace {

// A FILE_RENAME_INFORMATION buffer as a caller of the layout's width builds
// it (64-bit unless told otherwise).
std::vector<std::byte> info(std::uint64_t root, std::uint32_t name_length, std::u16string_view name,
                            std::size_t total = SIZE_MAX, const NtLayout& layout = NT_LAYOUT_64) {
  std::vector<std::byte> b(layout.link_info_name + 2 * name.size());
  b[0] = std::byte(1);  // ReplaceIfExists: ignored
  if (layout.pointer == 8) {
    store_u64_le(b.data() + 8, root);
    std::memcpy(b.data() + 16, &name_length, 4);
    std::memcpy(b.data() + 20, name.data(), 2 * name.size());
  } else {
    const auto root32 = static_cast<std::uint32_t>(root);
    std::memcpy(b.data() + 4, &root32, 4);
    std::memcpy(b.data() + 8, &name_length, 4);
    std::memcpy(b.data() + 12, name.data(), 2 * name.size());
  }
  if (total != SIZE_MAX) b.resize(total);
  return b;
}

TEST(LinkTarget, HeadAtTheSixtyFourBitOffsets) {
  const auto b = info(0x1234, 0xABCD, u"");
  const LinkInfoHead h = decode_link_info_head(b.data(), NT_LAYOUT_64);
  EXPECT_EQ(h.root_directory, 0x1234u);
  EXPECT_EQ(h.name_length, 0xABCDu);
  EXPECT_EQ(h.name_offset, 20u);
}

// A 32-bit caller's buffer: a 4-byte handle at 4, the length at 8, the name
// at 12. Read with the 64-bit offsets it would give a root made of the
// length and the name's first units.
TEST(LinkTarget, HeadAtTheThirtyTwoBitOffsets) {
  const auto b = info(0x1234, 0xABCD, u"ab", SIZE_MAX, NT_LAYOUT_32);
  ASSERT_EQ(b.size(), 16u);
  const LinkInfoHead h = decode_link_info_head(b.data(), NT_LAYOUT_32);
  EXPECT_EQ(h.root_directory, 0x1234u);
  EXPECT_EQ(h.name_length, 0xABCDu);
  EXPECT_EQ(h.name_offset, 12u);
}

TEST(LinkTarget, Plans) {
  struct Case {
    const char* what;
    std::uint64_t root;
    std::uint32_t name_length;
    std::u16string name;
    std::uint64_t information_length;
    LinkTargetKind kind;
    std::size_t units;
  } cases[] = {
      {"NT path, no root", 0, 28, u"\\??\\C:\\w\\a.txt", 48, LinkTargetKind::ObjectName, 14},
      {"bare name, no root", 0, 10, u"b.txt", 30, LinkTargetKind::BesideFile, 5},
      {"bare name under a root", 8, 10, u"b.txt", 30, LinkTargetKind::ObjectName, 5},
      {"relative with backslash", 0, 10, u"x\\b.t", 30, LinkTargetKind::ObjectName, 5},
      {"empty name", 0, 0, u"", 20, LinkTargetKind::ObjectName, 0},
      {"information_length 19", 0, 10, u"b.txt", 19, LinkTargetKind::Nothing, 0},
      {"FileNameLength 100, length 30", 0, 100, u"abcde", 30, LinkTargetKind::BesideFile, 5},
      {"odd byte count rounds down", 0, 9, u"abcde", 30, LinkTargetKind::BesideFile, 4},
      {"forward slash is not a separator here", 0, 6, u"a/b", 26, LinkTargetKind::BesideFile, 3},
  };
  // The lengths are a 64-bit caller's; a 32-bit caller's buffer is 8 bytes
  // shorter before the name and gives the same plans.
  for (const NtLayout* layout : {&NT_LAYOUT_64, &NT_LAYOUT_32}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (layout->pointer == 4 ? ", 32-bit" : ", 64-bit"));
      const auto b = info(c.root, c.name_length, c.name, SIZE_MAX, *layout);
      const std::uint64_t length = c.information_length - NT_LAYOUT_64.link_info_name + layout->link_info_name;
      const auto plan = plan_link_target<PlainUnits>(length, decode_link_info_head(b.data(), *layout),
                                                     reinterpret_cast<const char16_t*>(b.data() + layout->link_info_name));
      ASSERT_TRUE(plan);
      EXPECT_EQ(plan->kind, c.kind);
      EXPECT_EQ(plan->name_units, c.units);
    }
  }
}

TEST(LinkTarget, ObjectNameLongerThanSixteenBitsIsNotRecorded) {
  // b = 0x10000 bytes through a root directory: too long for an object name.
  const std::u16string name(0x8000, u'a');
  const auto b = info(8, 0x10000, name);
  const auto plan = plan_link_target<PlainUnits>(b.size(), decode_link_info_head(b.data(), NT_LAYOUT_64),
                                                 reinterpret_cast<const char16_t*>(b.data() + 20));
  EXPECT_EQ(plan->kind, LinkTargetKind::Nothing);
  const auto fits = plan_link_target<PlainUnits>(b.size() - 1, decode_link_info_head(b.data(), NT_LAYOUT_64),
                                                 reinterpret_cast<const char16_t*>(b.data() + 20));
  EXPECT_EQ(fits->kind, LinkTargetKind::ObjectName);
  EXPECT_EQ(fits->name_units, 0x7FFFu);
}

// A reader that faults on every scan: a plan that needs no scan still comes out.
struct FaultingUnits {
  static std::size_t find_first(const char16_t*, std::size_t, char16_t) { return UNREADABLE; }
  static std::size_t find_last(const char16_t*, std::size_t, char16_t, char16_t) { return UNREADABLE; }
};

TEST(LinkTarget, OverlongBareNamesAreNotScanned) {
  const LinkInfoHead no_root{0, 0x10000, 20};
  const auto plan = plan_link_target<FaultingUnits>(20 + 0x10000, no_root, nullptr);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, LinkTargetKind::Nothing);
  EXPECT_FALSE(plan_link_target<FaultingUnits>(20 + 0xFFFF, no_root, nullptr));  // needs the scan
}

TEST(LinkTarget, BesideFileTarget) {
  // Rename of \\?\C:\w\a.tmp to the bare name a.txt gives \\?\C:\w\a.txt.
  const std::u16string file = u"\\\\?\\C:\\w\\a.tmp";
  const std::u16string name = u"a.txt";
  const auto prefix = directory_prefix_units(file);
  ASSERT_TRUE(prefix);
  const auto total = beside_file_target_units(*prefix, name.size());
  ASSERT_TRUE(total);
  EXPECT_EQ(file.substr(0, *prefix) + name, u"\\\\?\\C:\\w\\a.txt");
  EXPECT_EQ(*total, 14u);

  EXPECT_FALSE(directory_prefix_units(u"C:/w/a.tmp"));  // only `\` counts
  EXPECT_EQ(beside_file_target_units(0x7FFF - 5, 5), 0x7FFFu);
  EXPECT_FALSE(beside_file_target_units(0x7FFF - 5, 6));
  EXPECT_FALSE(beside_file_target_units(1, SIZE_MAX));
}

}  // namespace
}  // namespace quarn
