/*
 * Tests the conversions on hand-picked text: scalar values of each UTF-8 length, unpaired
 * surrogates, ill-formed UTF-8, raw UTF-16LE bytes and empty strings. Ill-formed cases go through
 * the validity check, the strict form and the lossy form together, so that the three cannot drift
 * apart.
 */
#include "lum_ipc_str/utf.h"

#include <gtest/gtest.h>

namespace lum_ipc_str {
namespace {

TEST(Utf, RoundTripsScalarValuesOfEveryLength) {
  // Takes one, two, three, four and one bytes in UTF-8; the four-byte character is a surrogate
  // pair in UTF-16.
  const std::u16string s = u"a\u00e9\u20ac\U0001F600z";
  const auto utf8 = utf16_to_utf8(s);
  ASSERT_TRUE(utf8.has_value());
  EXPECT_EQ(*utf8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
  EXPECT_EQ(utf8_to_utf16(*utf8), s);
}

TEST(Utf, UnpairedSurrogatesAreDetectedAndReplacedOnlyWhenLossy) {
  const std::u16string cases[] = {
      std::u16string(1, char16_t(0xD800)),                  // lone high
      std::u16string(1, char16_t(0xDC00)),                  // lone low
      std::u16string{char16_t(0xDC00), char16_t(0xD800)},   // reversed pair
      std::u16string{u'a', char16_t(0xD83D)},               // high at the end
  };
  for (const auto& s : cases) {
    EXPECT_FALSE(is_well_formed_utf16(s));
    EXPECT_FALSE(utf16_to_utf8(s).has_value());
    const std::string lossy = utf16_to_utf8_lossy(s);
    // EF BF BD is U+FFFD in UTF-8. At least one must appear; the number is not checked.
    EXPECT_NE(lossy.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_TRUE(is_well_formed_utf8(lossy));
  }
  EXPECT_TRUE(is_well_formed_utf16(u"\U0001F600"));
}

TEST(Utf, WalkReportsPairsAndUnpairedUnits) {
  // A valid pair followed by a second low surrogate: the walk must take two units for the pair and
  // report the last one alone, giving three steps from four units.
  const std::u16string s{u'x', char16_t(0xD83D), char16_t(0xDE00), char16_t(0xDE00)};
  std::u32string cps;
  std::string flags;
  for_each_utf16_step(s, [&](const Utf16Step& st) {
    cps.push_back(st.code_point);
    flags.push_back(st.unpaired ? 'u' : '-');
  });
  EXPECT_EQ(cps, (std::u32string{U'x', U'\U0001F600', char32_t(0xDE00)}));
  EXPECT_EQ(flags, "--u");
}

struct BadUtf8 {
  const char* bytes;
  const char16_t* lossy;
};

// The number of U+FFFD shows where each bad piece ends. F4 90 80 80 gives four: 90 is out of range
// after F4, so F4 stands alone and the three bytes after it are strays. E2 82 is a valid start, so
// its two bytes give just one.
TEST(Utf, IllFormedUtf8IsRefusedOrReplacedByMaximalSubpart) {
  const BadUtf8 cases[] = {
      {"\x80", u"\uFFFD"},                    // stray continuation
      {"\xC0\xAF", u"\uFFFD\uFFFD"},          // overlong '/'
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},// overlong, 3 bytes
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},// encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"a\xE2\x82", u"a\uFFFD"},              // truncated at the end
      {"\xE2\x82z", u"\uFFFDz"},              // truncated in the middle
      {"\xFF", u"\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(is_well_formed_utf8(c.bytes)) << c.bytes;
    EXPECT_FALSE(utf8_to_utf16(c.bytes).has_value());
    EXPECT_EQ(utf8_to_utf16_lossy(c.bytes), c.lossy);
  }
}

TEST(Utf, Utf16leBytesKeepEveryUnit) {
  // Holds an unpaired surrogate and units with a zero low or high byte, to show that nothing is
  // validated and no byte is lost or swapped.
  const std::u16string s{u'C', char16_t(0xD800), char16_t(0x00FF), char16_t(0xFF00)};
  const std::string bytes = to_utf16le_bytes(s);
  // The length is given because the literal contains NUL bytes, which would otherwise end it
  // early.
  EXPECT_EQ(bytes, std::string("C\0\0\xD8\xFF\0\0\xFF", 8));
  EXPECT_EQ(from_utf16le_bytes(bytes), s);
  EXPECT_EQ(from_utf16le_bytes(std::string_view("A\0B", 3)), u"A");  // odd tail ignored
}

TEST(Utf, EmptyStrings) {
  // An empty input is well formed, so the strict forms return an empty string rather than
  // std::nullopt.
  EXPECT_EQ(utf8_to_utf16(""), u"");
  EXPECT_EQ(utf16_to_utf8(u""), "");
  EXPECT_TRUE(is_well_formed_utf16(u""));
}

}  // namespace
}  // namespace lum_ipc_str
