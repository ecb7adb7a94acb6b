// Values from the runner are raw 16-bit units; the JavaScript strings made
// from them must be well-formed, so the conversion the methods use refuses an
// unpaired surrogate instead of replacing it.
#include "lum_ipc_str/utf.h"

#include <gtest/gtest.h>

namespace lum_client_napi {
namespace {

TEST(RunnerValueToUtf8, WellFormedTextIsEncoded) {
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
  for (const auto& [units, utf8] : cases) EXPECT_EQ(lum_ipc_str::utf16_to_utf8(units), utf8);
}

TEST(RunnerValueToUtf8, UnpairedSurrogatesAreRefused) {
  const std::u16string cases[] = {
      {char16_t(0xD800)},
      {char16_t(0xDC00)},
      {u'a', char16_t(0xD83D)},                   // high at the end
      {char16_t(0xD83D), u'a'},                   // high before a non-surrogate
      {char16_t(0xDE00), char16_t(0xD83D)},       // low then high
      {char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
  };
  for (const auto& units : cases) EXPECT_FALSE(lum_ipc_str::utf16_to_utf8(units).has_value());
}

}  // namespace
}  // namespace lum_client_napi
