/*
 * Table-driven checks of the rule that turns a path with a `*` into a listing of the directory
 * above it, through trim_wildcard for the plain rule and through trim_wildcard_units for a reader
 * whose searches fail.
 */
#include "windows/convert/trim_wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

TEST(TrimWildcard, Table) {
  struct Case {
    std::u16string_view path;
    AccessMode mode;
    std::u16string_view expected;
    AccessMode expected_mode;
  } cases[] = {
      {u"\\??\\C:\\dir\\*.txt", AccessMode::Write, u"\\??\\C:\\dir", AccessMode::ReadDir},
      {u"\\??\\C:\\a*\\b*", AccessMode::Read, u"\\??\\C:\\a*", AccessMode::ReadDir},  // not searched again
      {u"\\\\?\\C:\\w\\*", AccessMode::Read, u"\\\\?\\C:\\w", AccessMode::ReadDir},
      {u"*", AccessMode::ReadWrite, u"", AccessMode::ReadDir},
      {u"a*b", AccessMode::Read, u"", AccessMode::ReadDir},
      {u"C:/x/y*", AccessMode::Read, u"C:/x", AccessMode::ReadDir},                // `/` separates too
      {u"\\x\\*\\", AccessMode::Read, u"\\x", AccessMode::ReadDir},
      {u"\\??\\C:\\a?b<c>\"d", AccessMode::CreateDir, u"\\??\\C:\\a?b<c>\"d", AccessMode::CreateDir},
      {u"", AccessMode::Write, u"", AccessMode::Write},
  };
  for (const auto& c : cases) {
    const auto t = trim_wildcard(c.path, c.mode);
    EXPECT_EQ(t.path, c.expected) << std::string(c.path.begin(), c.path.end());
    EXPECT_EQ(t.mode, c.expected_mode) << std::string(c.path.begin(), c.path.end());
  }
}

// A reader that reports its memory unreadable: the rule gives nothing.
struct FaultingUnits {
  static std::size_t find_first(const char16_t*, std::size_t, char16_t) { return UNREADABLE; }
  static std::size_t find_last(const char16_t*, std::size_t, char16_t, char16_t) { return UNREADABLE; }
};

TEST(TrimWildcard, UnreadableGivesNothing) {
  const char16_t path[] = u"\\x*";
  // The 3 counts the units of `\x*` without the terminator.
  EXPECT_FALSE(trim_wildcard_units<FaultingUnits>(path, 3, AccessMode::Read));
}

}  // namespace
}  // namespace quarn
