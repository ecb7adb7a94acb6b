#include "run/runner_env.h"

#include <gtest/gtest.h>

namespace {

using quarn::runner::EnvPair;
using quarn::runner::TaskEnv;

template <std::size_t N>
std::u16string units(const char16_t (&literal)[N]) {
  // Takes the length from the array, so zeros inside the literal survive; only the terminator the
  // compiler adds is dropped.
  return std::u16string(literal, N - 1);
}

// Has a per-drive entry, names alike but for case or ending, and NOEQUALS, which has no value and
// is left out.
TaskEnv sample() {
  const std::u16string block =
      units(u"=C:=C:\\work\0Path=C:\\bin\0NODE_ENV=test\0node_path=x\0NODEJS=1\0HOME=h\0NOEQUALS\0\0");
  return TaskEnv::from_block(block.c_str());
}

std::vector<std::u16string> names(const std::vector<EnvPair>& pairs) {
  std::vector<std::u16string> out;
  for (const auto& p : pairs) out.push_back(p.first);
  return out;
}

TEST(TaskEnv, LooksUpWithoutRegardToAsciiCase) {
  TaskEnv env = sample();
  EXPECT_EQ(env.get(u"PATH"), std::optional<std::u16string>(u"C:\\bin"));
  EXPECT_EQ(env.get(u"path"), std::optional<std::u16string>(u"C:\\bin"));
  EXPECT_EQ(env.get(u"=c:"), std::optional<std::u16string>(u"C:\\work"));
  EXPECT_EQ(env.get(u"NOEQUALS"), std::nullopt);
  EXPECT_EQ(env.get(u"PAT"), std::nullopt);
  env.set(u"PATH", u"D:\\");  // --env replaces, keeping the first spelling
  env.set(u"NEW", u"");
  EXPECT_EQ(env.get(u"Path"), std::optional<std::u16string>(u"D:\\"));
  EXPECT_EQ(env.get(u"new"), std::optional<std::u16string>(u""));
  // Index 1 because the =C: entry stands first.
  EXPECT_EQ(env.entries()[1].first, u"Path");
}

struct SelectCase {
  bool prefix;
  std::u16string query;
  std::vector<std::u16string> expected;
};

class Select : public testing::TestWithParam<SelectCase> {};

TEST_P(Select, PicksTheNames) {
  const SelectCase& c = GetParam();
  const TaskEnv env = sample();
  EXPECT_EQ(names(c.prefix ? env.select_prefix(c.query) : env.select_matching(c.query)), c.expected);
}

// A pattern has to cover the whole name: path picks Path but not node_path, and node?js fails on
// NODEJS because ? needs a unit of its own. Both kinds of query skip =C:, even for an empty prefix
// or a lone star.
INSTANTIATE_TEST_SUITE_P(
    Table, Select,
    testing::Values(
        SelectCase{true, u"NODE_", {u"NODE_ENV", u"node_path"}},
        SelectCase{true, u"node", {u"NODE_ENV", u"node_path", u"NODEJS"}},
        SelectCase{true, u"", {u"Path", u"NODE_ENV", u"node_path", u"NODEJS", u"HOME"}},
        SelectCase{true, u"NODE_*", {}},  // a prefix is no pattern
        SelectCase{true, u"=", {}},       // the per-drive entries are never listed
        SelectCase{false, u"NODE_*", {u"NODE_ENV", u"node_path"}},
        SelectCase{false, u"*", {u"Path", u"NODE_ENV", u"node_path", u"NODEJS", u"HOME"}},
        SelectCase{false, u"node?js", {}},
        SelectCase{false, u"NODE?S", {u"NODEJS"}},
        SelectCase{false, u"NOD?JS", {u"NODEJS"}},
        SelectCase{false, u"*_*", {u"NODE_ENV", u"node_path"}},
        SelectCase{false, u"*h", {u"Path", u"node_path"}},
        SelectCase{false, u"path", {u"Path"}},
        SelectCase{false, u"PAT", {}},
        SelectCase{false, u"", {}},
        SelectCase{false, u"**E**", {u"NODE_ENV", u"node_path", u"NODEJS", u"HOME"}}));

TEST(Wildcard, BacktracksAcrossStars) {
  using quarn::runner::wildcard_match;
  EXPECT_TRUE(wildcard_match(u"a*b*c", u"aXbYbZc"));
  EXPECT_TRUE(wildcard_match(u"*abc", u"ababc"));
  EXPECT_FALSE(wildcard_match(u"a*b*c", u"aXbYbZ"));
  EXPECT_TRUE(wildcard_match(u"?*", u"x"));
  EXPECT_FALSE(wildcard_match(u"?*", u""));
  EXPECT_TRUE(wildcard_match(u"*", u""));
  EXPECT_FALSE(wildcard_match(u"\x00E9", u"\x00C9"));  // only ASCII letters fold
}

TEST(TaskEnv, FirstOfTwoSpellingsCounts) {
  const TaskEnv env = TaskEnv::from_block(units(u"Abc=1\0ABC=2\0\0").c_str());
  EXPECT_EQ(env.get(u"abc"), std::optional<std::u16string>(u"1"));
  EXPECT_EQ(env.entries().size(), 1u);
}

TEST(TaskEnv, BlockIsSortedAndTerminated) {
  TaskEnv env;
  // Even an empty block ends in two zeros.
  EXPECT_EQ(env.to_block(), std::u16string(2, u'\0'));
  env.set(u"b", u"2");
  env.set(u"A", u"1");
  env.set(u"=C:", u"C:\\");
  // Set as b, A, =C: and written in sorted order, each entry with its own zero and one more at the
  // end.
  EXPECT_EQ(env.to_block(), units(u"=C:=C:\\\0A=1\0b=2\0\0"));
}

TEST(EnvAssignment, SplitsAtTheFirstEqualsAfterTheFirstUnit) {
  using quarn::runner::parse_env_assignment;
  EXPECT_EQ(parse_env_assignment(u"A=b=c"), (std::optional<EnvPair>(EnvPair{u"A", u"b=c"})));
  EXPECT_EQ(parse_env_assignment(u"A="), (std::optional<EnvPair>(EnvPair{u"A", u""})));
  EXPECT_EQ(parse_env_assignment(u"=C:=x"), (std::optional<EnvPair>(EnvPair{u"=C:", u"x"})));
  EXPECT_EQ(parse_env_assignment(u"A"), std::nullopt);
  EXPECT_EQ(parse_env_assignment(u"="), std::nullopt);
  EXPECT_EQ(parse_env_assignment(u""), std::nullopt);
}

}  // namespace
