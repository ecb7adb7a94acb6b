#include "utf8.h"

#include <gtest/gtest.h>

namespace lum_client_napi {
namespace {

TEST(Utf8FromUnits, WellFormedTextIsEncoded) {
  const std::pair<std::u16string, std::string> cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {std::u16string(1, u'\0'), std::string(1, '\0')},
      {u"\u00e9", "\xc3\xa9"},
      {u"\u07ff\u0800", "\xdf\xbf\xe0\xa0\x80"},
      {u"\uffff", "\xef\xbf\xbf"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},  // a surrogate pair
      {u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
  };
  for (const auto& [units, utf8] : cases) EXPECT_EQ(utf8_from_units(units), utf8);
}

TEST(Utf8FromUnits, UnpairedSurrogatesAreRefused) {
  const std::u16string cases[] = {
      {char16_t(0xD800)},
      {char16_t(0xDC00)},
      {u'a', char16_t(0xD83D)},                   // high at the end
      {char16_t(0xD83D), u'a'},                   // high before a non-surrogate
      {char16_t(0xDE00), char16_t(0xD83D)},       // low then high
      {char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
  };
  for (const auto& units : cases) EXPECT_FALSE(utf8_from_units(units).has_value());
}

}  // namespace
}  // namespace lum_client_napi
