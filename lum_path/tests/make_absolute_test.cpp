/*
 * Checks how make_absolute joins a path onto a current directory, and how parse_prefix and
 * is_absolute classify the start of a path. The current directory reaches make_absolute through a
 * callback, so the tests need no real one and can count the calls or make them fail. Two tables
 * feed the parameterised tests as narrow literals, which widen turns into UTF-16 before the call.
 * The surrogate test builds its strings directly, since such units cannot pass through widen.
 */
#include "lum_path/make_absolute.h"

#include <gtest/gtest.h>

#include <string>

#include "support/records.h"

namespace {

using lum_path::CurrentDirectoryResult;
using lum_path::PathPrefixKind;

using quarn::test_support::narrow;

// Copies one char into one UTF-16 unit without decoding, so it is right for ASCII alone; a UTF-8
// sequence would come out as several wrong units.
std::u16string widen(std::string_view s) { return std::u16string(s.begin(), s.end()); }

struct Case {
  const char* cwd;
  const char* path;
  const char* expected;
};

// Every case must come out the same whichever way the current directory is
// asked; a path that is already absolute must not ask at all.
class MakeAbsolute : public testing::TestWithParam<Case> {};

TEST_P(MakeAbsolute, JoinsOntoTheCurrentDirectory) {
  const Case& c = GetParam();
  // Counts the calls of the callback, so that a needless query fails the test even when the
  // resulting path is right.
  int asked = 0;
  const std::u16string cwd = widen(c.cwd);
  // The explicit return type makes the lambda hand back the result variant holding the string, the
  // same type that carries an error code in the failure test below.
  CurrentDirectoryResult got = lum_path::make_absolute(widen(c.path), [&]() -> CurrentDirectoryResult {
    ++asked;
    return cwd;
  });
  ASSERT_TRUE(std::holds_alternative<std::u16string>(got));
  EXPECT_EQ(narrow(std::get<std::u16string>(got)), c.expected) << "cwd " << c.cwd << ", path " << c.path;
  // "Absolute" is narrower than "returned unchanged": D:rel comes back as it was, yet is_absolute
  // is false for it, so one query is expected.
  EXPECT_EQ(asked, lum_path::is_absolute(widen(c.path)) ? 0 : 1);
}

// In the verbatim row with ..\..\..\x on \\?\C:\work, the first ".." removes "work" and the other
// two find nothing left to remove, which gives \\?\C:\x. \\server has no share and so no prefix;
// it counts as rooted and gets just the drive, C:\\server. C: with x gives C:x, because an added
// separator would turn a drive-relative path into a rooted one.
INSTANTIATE_TEST_SUITE_P(
    Table, MakeAbsolute,
    testing::Values(
        // Already absolute: returned exactly as given.
        Case{R"(C:\work\pkg)", R"(C:\data\x.txt)", R"(C:\data\x.txt)"},
        Case{R"(C:\work\pkg)", R"(C:/data/../x)", R"(C:/data/../x)"},
        Case{R"(C:\work\pkg)", R"(\\server\share\f)", R"(\\server\share\f)"},
        Case{R"(C:\work\pkg)", R"(//server/share/f)", R"(//server/share/f)"},
        Case{R"(C:\work\pkg)", R"(\\?\C:\a\..\b)", R"(\\?\C:\a\..\b)"},
        Case{R"(C:\work\pkg)", R"(\\.\COM1)", R"(\\.\COM1)"},
        Case{R"(C:\work\pkg)", R"(\\?\anything)", R"(\\?\anything)"},
        // Relative: joined, nothing resolved.
        Case{R"(C:\work\pkg)", R"(x.txt)", R"(C:\work\pkg\x.txt)"},
        Case{R"(C:\work\pkg)", R"(sub/y)", R"(C:\work\pkg\sub/y)"},
        Case{R"(C:\work\pkg)", R"(..\z)", R"(C:\work\pkg\..\z)"},
        Case{R"(C:\work\pkg)", R"(.\a)", R"(C:\work\pkg\.\a)"},
        Case{R"(C:\work\pkg)", "", R"(C:\work\pkg\)"},
        Case{R"(C:\work\pkg)", R"(\tmp\f)", R"(C:\tmp\f)"},
        Case{R"(C:\work\pkg)", R"(/tmp/f)", R"(C:/tmp/f)"},
        Case{R"(C:\work\pkg)", R"(D:rel)", R"(D:rel)"},
        Case{R"(C:\work\pkg)", R"(D:)", R"(D:)"},
        Case{R"(C:\work\pkg)", R"(\\server)", R"(C:\\server)"},
        Case{R"(c:\work\pkg)", R"(\x)", R"(c:\x)"},
        Case{R"(C:\)", R"(x)", R"(C:\x)"},
        Case{R"(C:)", R"(x)", R"(C:x)"},
        Case{R"(\\server\share\w)", R"(\x)", R"(\\server\share\x)"},
        Case{R"(\\server\share\w)", R"(x)", R"(\\server\share\w\x)"},
        // Verbatim current directory: "." and ".." resolved, never above the root.
        Case{R"(\\?\C:\work)", R"(..\x)", R"(\\?\C:\x)"},
        Case{R"(\\?\C:\work)", R"(..\..\..\x)", R"(\\?\C:\x)"},
        Case{R"(\\?\C:\work)", R"(a/./b)", R"(\\?\C:\work\a\b)"},
        Case{R"(\\?\C:\work)", R"(a//b\)", R"(\\?\C:\work\a\b)"},
        Case{R"(\\?\C:\work)", R"(\x)", R"(\\?\C:\x)"},
        Case{R"(\\?\C:\work)", "", R"(\\?\C:\work\)"},
        // The current directory's own pieces come out as they were, minus
        // empty pieces and a trailing separator; '/' is an ordinary unit there.
        Case{R"(\\?\C:\a\\b\)", R"(x)", R"(\\?\C:\a\b\x)"},
        Case{R"(\\?\C:\a/b\.\c)", R"(..\x)", R"(\\?\C:\a/b\.\x)"},
        Case{R"(\\?\C:)", R"(x)", R"(\\?\C:\x)"},
        Case{R"(\\?\UNC\server\share\w)", R"(..\..\x)", R"(\\?\UNC\server\share\x)"},
        Case{R"(\\?\UNC\server\share\w)", R"(\x)", R"(\\?\UNC\server\share\x)"},
        Case{R"(\\?\Volume{1}\dir)", R"(x/../y)", R"(\\?\Volume{1}\dir\y)"}));

TEST(MakeAbsolute, FailsWithTheQueryErrorAndOnlyForRelativePaths) {
  // The braces around a std::uint32_t select the error alternative of the variant; 5 is just a
  // value to recognise when it comes back.
  auto failing = []() -> CurrentDirectoryResult { return std::uint32_t{5}; };
  const auto relative = lum_path::make_absolute(u"x", failing);
  ASSERT_TRUE(std::holds_alternative<std::uint32_t>(relative));
  EXPECT_EQ(std::get<std::uint32_t>(relative), 5u);
  // The same failing callback does no harm here: an absolute path has to succeed without its
  // answer.
  EXPECT_TRUE(std::holds_alternative<std::u16string>(lum_path::make_absolute(u"C:\\x", failing)));
}

TEST(MakeAbsolute, CarriesUnpairedSurrogatesOfTheCurrentDirectory) {
  // The literal is split after \xD800 because a hex escape takes in as many hex digits as follow,
  // and "b" is one.
  const std::u16string cwd = u"C:\\a\xD800" u"b";
  const auto got = lum_path::make_absolute(u"\xDC00", [&]() -> CurrentDirectoryResult { return cwd; });
  // The high unit is followed by "b" and the low one by nothing, so neither forms a pair. Both
  // must come through as they are, with a single separator added between directory and path.
  EXPECT_EQ(std::get<std::u16string>(got), u"C:\\a\xD800" u"b\\\xDC00");
}

// The length is in UTF-16 units. Rows with has_prefix false still fill in a kind and a length, but
// the test does not compare them.
struct PrefixCase {
  const char* path;
  bool has_prefix;
  PathPrefixKind kind;
  std::size_t length;
  bool absolute;
};

class Prefix : public testing::TestWithParam<PrefixCase> {};

TEST_P(Prefix, IsRecognised) {
  const PrefixCase& c = GetParam();
  const auto prefix = lum_path::parse_prefix(widen(c.path));
  // Stops the row on a mismatch, so the fields of a prefix are never compared with the filler of a
  // row that expects none.
  ASSERT_EQ(prefix.has_value(), c.has_prefix) << c.path;
  if (prefix) {
    EXPECT_EQ(prefix->kind, c.kind) << c.path;
    EXPECT_EQ(prefix->length, c.length) << c.path;
  }
  // Checked for rows without a prefix too. A drive prefix is not enough: C:x and C:\x both have
  // length 2, but only the second is absolute.
  EXPECT_EQ(lum_path::is_absolute(widen(c.path)), c.absolute) << c.path;
}

constexpr auto VN = PathPrefixKind::VerbatimName;
constexpr auto VU = PathPrefixKind::VerbatimUnc;
constexpr auto VD = PathPrefixKind::VerbatimDrive;
constexpr auto DN = PathPrefixKind::DeviceName;
constexpr auto UN = PathPrefixKind::Unc;
constexpr auto DR = PathPrefixKind::Drive;

// Lengths cover the prefix up to, not including, the separator after it: \\?\UNC\srv\shr\x gives 4
// + 4 + 3 + 1 + 3 = 15. With the share missing, as in \\?\UNC\srv\, the last separator is left out
// too, giving 11. In //?/C:\x the server is "?" and the share "C:", so 2 + 1 + 1 + 2 = 6.
INSTANTIATE_TEST_SUITE_P(
    Table, Prefix,
    testing::Values(
        PrefixCase{R"(\\?\C:\x)", true, VD, 6, true},
        PrefixCase{R"(\\?\C:)", true, VD, 6, true},
        PrefixCase{R"(\\?\C:/x)", true, VD, 6, true},
        PrefixCase{R"(\\?\C:x)", true, VN, 7, true},
        PrefixCase{R"(\\?\1:\x)", true, VN, 6, true},
        PrefixCase{R"(\\?\UNC\srv\shr\x)", true, VU, 15, true},
        PrefixCase{R"(\\?\UNC\srv)", true, VU, 11, true},
        PrefixCase{R"(\\?\UNC\srv\)", true, VU, 11, true},
        PrefixCase{R"(\\?\UNC/srv/shr\x)", true, VU, 17, true},  // only '\' cuts: server "srv/shr", share "x"
        PrefixCase{R"(\\?\UNC\)", true, VU, 8, true},
        PrefixCase{R"(\\?\unc\srv\shr)", true, VN, 7, true},
        PrefixCase{R"(\\?\UNCx)", true, VN, 8, true},
        PrefixCase{R"(\\?\)", true, VN, 4, true},
        PrefixCase{R"(\\?\a/b\c)", true, VN, 7, true},
        PrefixCase{R"(//?/C:\x)", true, UN, 6, true},  // '/' makes it no verbatim prefix
        PrefixCase{R"(\\.\COM1)", true, DN, 8, true},
        PrefixCase{R"(//./pipe/x)", true, DN, 8, true},
        PrefixCase{R"(\\.\)", true, DN, 4, true},
        PrefixCase{R"(\\.)", false, DN, 0, false},
        PrefixCase{R"(\\srv\shr\x)", true, UN, 9, true},
        PrefixCase{R"(\\srv\shr)", true, UN, 9, true},
        PrefixCase{R"(/\srv/shr)", true, UN, 9, true},
        PrefixCase{R"(\\srv\)", false, UN, 0, false},  // no share, so no prefix
        PrefixCase{R"(\\srv)", false, UN, 0, false},
        PrefixCase{R"(\\\shr)", false, UN, 0, false},
        PrefixCase{R"(C:\x)", true, DR, 2, true},
        PrefixCase{R"(z:/x)", true, DR, 2, true},
        PrefixCase{R"(C:x)", true, DR, 2, false},
        PrefixCase{R"(C:)", true, DR, 2, false},
        PrefixCase{R"(\x)", false, DR, 0, false},
        PrefixCase{R"(/x)", false, DR, 0, false},
        PrefixCase{R"(x)", false, DR, 0, false},
        PrefixCase{"", false, DR, 0, false},
        PrefixCase{R"(1:\x)", false, DR, 0, false}));

}  // namespace
