#include "quarn_runner/command_line.h"

#include <gtest/gtest.h>

namespace {

using quarn::runner::build_command_line;

// Splits a command-line argument the way the C runtime does (the rules that
// CommandLineToArgvW documents), so that quoting is checked by round trip and
// not only against hand-written strings.
std::vector<std::u16string> split_arguments(const std::u16string& line) {
  std::vector<std::u16string> out;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
    if (i >= line.size()) return out;
    std::u16string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
      // Backslashes are counted first, because their meaning depends on whether a quote follows:
      // a\\b keeps both, while \\" is one backslash and a quote that opens or closes.
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == u'\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == u'"') {
        arg.append(backslashes / 2, u'\\');
        if (backslashes % 2) {
          arg += u'"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          // Inside quotes, "" stands for one quote and the quoting goes on.
          arg += u'"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, u'\\');
        if (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) arg += line[i++];
      }
    }
    // Added even when empty, so that "" comes back as an argument.
    out.push_back(arg);
  }
}

TEST(BuildCommandLine, ExactForms) {
  struct Case {
    std::vector<std::u16string> command;
    std::u16string line;
  } cases[] = {
      {{u"cmd"}, u"cmd"},
      {{u"cmd", u"/c", u"type", u"a.txt"}, u"cmd /c type a.txt"},
      {{u"C:\\Program Files\\x.exe", u"a b"}, u"\"C:\\Program Files\\x.exe\" \"a b\""},
      {{u"p", u""}, u"p \"\""},
      {{u"p", u"say \"hi\""}, u"p \"say \\\"hi\\\"\""},
      {{u"p", u"C:\\dir\\"}, u"p C:\\dir\\"},
      {{u"p", u"C:\\my dir\\"}, u"p \"C:\\my dir\\\\\""},
      {{u"p", u"a\\\\\"b"}, u"p \"a\\\\\\\\\\\"b\""},
      {{u"p", u"&|<>^%x%"}, u"p &|<>^%x%"},
  };
  for (const auto& c : cases) {
    const auto line = build_command_line(c.command);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, c.line);
  }
}

TEST(BuildCommandLine, ArgumentsRoundTrip) {
  const std::vector<std::u16string> args = {
      u"",          u" ",        u"\"",         u"\\",         u"\\\"",        u"a\\\\b c\\",
      u"tab\there", u"new\nline", u"x\\\\\\\"y", u"trailing\\\\", u"\"quoted\"", u"\xe9\x4e2d"};
  // A plain program name goes first, since the empty and quoted strings in args are refused in
  // that place.
  std::vector<std::u16string> command = {u"prog"};
  command.insert(command.end(), args.begin(), args.end());
  const auto line = build_command_line(command);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(split_arguments(*line), command);
}

TEST(BuildCommandLine, UnwritablePrograms) {
  EXPECT_FALSE(build_command_line({}).has_value());
  EXPECT_FALSE(build_command_line({u""}).has_value());
  EXPECT_FALSE(build_command_line({u"a\"b.exe"}).has_value());
}

}  // namespace
