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
