#include "windows/convert/object_name.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

TEST(ObjectName, Cutting) {
  struct Case {
    std::u16string buffer;
    std::uint16_t length;
    std::u16string expected;
  } cases[] = {
      {u"\\??\\C:\\x", 16, u"\\??\\C:\\x"},
      {u"abcd", 7, u"abc"},                // odd length loses its last byte
      {u"abcd", 1, u""},                   // less than one unit: absent
      {u"abcd", 0, u""},                   // Length 0: absent
      {std::u16string(u"a\0b", 3), 6, u"a"},  // cut at the first NUL
      {std::u16string(u"\0ab", 3), 6, u""},   // first unit NUL: absent
      {u"abcdef", 4, u"ab"},               // only Length counts, not the buffer's own end
  };
  for (const auto& c : cases) EXPECT_EQ(cut_object_name(c.buffer.data(), c.length), c.expected) << c.length;
}

// One pass gives the cut and the last `*` before it (1 + its index).
TEST(ObjectName, Scan) {
  struct Case {
    std::u16string buffer;
    std::uint16_t length;
    std::size_t units;
    std::size_t star;
  } cases[] = {
      {u"\\??\\C:\\x", 16, 8, 0},
      {u"\\??\\C:\\*.c", 20, 10, 8},
      {u"a*b*c", 10, 5, 4},                        // the last `*`
      {std::u16string(u"a*\0*", 4), 8, 2, 2},      // a `*` after the NUL does not count
      {std::u16string(u"*\0", 2), 4, 1, 1},
      {u"ab*", 4, 2, 0},                           // nor one past Length
      {u"*", 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto scan = scan_object_name<PlainUnits>(c.buffer.data(), c.length);
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->units, c.units) << c.length;
    EXPECT_EQ(scan->star, c.star) << c.length;
  }
  struct ScanFails : PlainUnits {
    static std::size_t scan_name(const char16_t*, std::size_t) { return UNREADABLE; }
  };
  EXPECT_FALSE(scan_object_name<ScanFails>(u"ab", 4));
  EXPECT_FALSE(object_name_units<ScanFails>(u"ab", 4));
  EXPECT_TRUE(scan_object_name<ScanFails>(u"ab", 0));  // an absent name reads nothing
  // The longest name a 16-bit length can give still packs.
  const std::u16string longest(0x7FFF, u'*');
  const auto scan = scan_object_name<PlainUnits>(longest.data(), 0xFFFF);
  EXPECT_EQ(scan->units, 0x7FFFu);
  EXPECT_EQ(scan->star, 0x7FFFu);
}

TEST(ObjectName, StandAlone) {
  struct Case {
    std::u16string_view name;
    bool stand_alone;
  } cases[] = {
      {u"\\??\\C:\\x", true}, {u"\\Device\\HarddiskVolume3\\x", true}, {u"C:\\x", true}, {u"C:x", true},
      {u"C:", true},          {u"\\", true},                           {u"x\\y", false}, {u".\\x", false},
      {u"..\\x", false},      {u"/x", false},                          {u"x", false},   {u"", false},
      {u"ab:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_stand_alone(c.name), c.stand_alone) << std::string(c.name.begin(), c.name.end());
}

}  // namespace
}  // namespace quarn
