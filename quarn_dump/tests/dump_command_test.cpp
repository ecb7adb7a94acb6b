// quarn_dump as a command, on crafted channel files and on files that are
// not channels.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "quarn_shared/ipc/channel_file.h"
#include "support/child_process.h"
#include "support/crafted_channel.h"

namespace quarn {
namespace {

using test_support::native;

std::filesystem::path dump_exe() {
#ifdef _WIN32
  return test_support::own_directory() / "quarn_dump.exe";
#else
  return QUARN_DUMP_PATH;
#endif
}

test_support::ChildOutcome dump(const test_support::TempDir& dir, std::vector<test_support::NativeString> args) {
  return test_support::run_child(dump_exe(), args, dir.path());
}

// Five slots: a record, an unpublished slot, a record at an earlier offset, a
// damaged entry, and a path with an unpaired surrogate.
void craft_mixed(const std::filesystem::path& file) {
  test_support::ZeroRegion r(test_support::channel_size(4096));
  std::byte* p = r.data();
  const std::uint32_t a = test_support::put_record(p, 40, AccessMode::Write, u"C:\\late");
  test_support::put_index_entry(p, 0, make_index_entry(40, a));
  const std::uint32_t b = test_support::put_record(p, 0, AccessMode::ReadDir, u"");
  test_support::put_index_entry(p, 2, make_index_entry(0, b));
  test_support::put_index_entry(p, 3, make_index_entry(5000, 9));
  const std::u16string odd{u'a', char16_t(0xD800), u'b', u'"'};
  const std::uint32_t c = test_support::put_record(p, 100, AccessMode::RenameTarget, odd);
  test_support::put_index_entry(p, 4, make_index_entry(100, c));
  test_support::put_record_count(p, 5);
  test_support::put_byte_cursor(p, 200);
  test_support::save_region(file, r, 5, 200);
}

TEST(DumpCommand, JsonLinesOfACraftedChannel) {
  test_support::TempDir dir;
  craft_mixed(dir / "channel");
  const auto o = dump(dir, {native("--json"), (dir / "channel").native()});
  EXPECT_EQ(o.exit_code, 0u) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out,
            "{\"slot\":0,\"mode\":\"Write\",\"path\":\"C:\\\\late\"}\n"
            "{\"slot\":1,\"unpublished\":true}\n"
            "{\"slot\":2,\"mode\":\"ReadDir\",\"path\":\"\"}\n"
            "{\"slot\":3,\"damaged\":\"entry lies outside the data area\",\"entry\":\"0x0000000900001388\"}\n"
            "{\"slot\":4,\"mode\":\"RenameTarget\",\"path\":\"a\\ud800b\\\"\"}\n"
            "{\"records\":3,\"claimed\":5,\"unpublished\":1,\"damaged\":1,\"overflow\":false}\n");
}

TEST(DumpCommand, TextOfACraftedChannel) {
  test_support::TempDir dir;
  craft_mixed(dir / "channel");
  const auto o = dump(dir, {(dir / "channel").native()});
  EXPECT_EQ(o.exit_code, 0u) << o.err;
  EXPECT_EQ(o.out,
            "       0  Write        C:\\late\n"
            "       1  (unpublished)\n"
            "       2  ReadDir\n"
            "       3  (damaged: entry lies outside the data area; entry 0x0000000900001388)\n"
            "       4  RenameTarget a\\ud800b\"\n"
            "records 3, claimed 5, unpublished 1, damaged 1, overflow no\n");
}

TEST(DumpCommand, OverflowedChannel) {
  test_support::TempDir dir;
  test_support::ZeroRegion r(test_support::channel_size(100));
  const std::uint32_t n = test_support::put_record(r.data(), 0, AccessMode::Read, u"x");
  test_support::put_index_entry(r.data(), 0, make_index_entry(0, n));
  test_support::put_record_count(r.data(), OVERFLOW_FLAG + 3);
  test_support::put_byte_cursor(r.data(), 150);
  test_support::save_region(dir / "channel", r, 1, 100);
  const auto o = dump(dir, {native("--json"), (dir / "channel").native()});
  EXPECT_EQ(o.exit_code, 0u) << o.err;
  EXPECT_EQ(o.out,
            "{\"slot\":0,\"mode\":\"Read\",\"path\":\"x\"}\n"
            "{\"records\":1,\"claimed\":null,\"unpublished\":null,\"damaged\":0,\"overflow\":true}\n");
}

TEST(DumpCommand, NotAChannelIsAClearErrorAndNonZeroExit) {
  test_support::TempDir dir;
  ASSERT_FALSE(create_sparse_file(dir / "small", MIN_CHANNEL_SIZE - 1).has_value());
  ASSERT_FALSE(create_sparse_file(dir / "large", MAX_CHANNEL_SIZE + 1).has_value());
  ASSERT_FALSE(create_sparse_file(dir / "empty", 0).has_value());
  ASSERT_FALSE(create_channel_file(dir / "bad-count", MIN_CHANNEL_SIZE).has_value());
  {
    test_support::ZeroRegion r(MIN_CHANNEL_SIZE);
    test_support::put_record_count(r.data(), MAX_RECORDS + 1);
    test_support::save_region(dir / "bad-count", r, 0, 0);
  }
  struct Case {
    const char* file;
    const char* says;
  } cases[] = {
      {"small", "not a channel file"}, {"large", "not a channel file"}, {"empty", "not a channel file"},
      {"missing", "cannot open"},      {"bad-count", "exceeds the index"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto o = dump(dir, {native("--json"), (dir / c.file).native()});
    EXPECT_EQ(o.exit_code, 1u);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("quarn_dump: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
  }
}

#ifdef _WIN32
TEST(DumpCommand, UnreadableFile) {
  test_support::TempDir dir;
  ASSERT_FALSE(create_channel_file(dir / "held", MIN_CHANNEL_SIZE).has_value());
  // Held without sharing: nobody else may open it.
  HANDLE held = CreateFileW((dir / "held").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto o = dump(dir, {(dir / "held").native()});
  CloseHandle(held);
  EXPECT_EQ(o.exit_code, 1u);
  EXPECT_NE(o.err.find("cannot open"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("(os error 32)"), std::string::npos) << o.err;
}
#endif

TEST(DumpCommand, WrongCommandLine) {
  test_support::TempDir dir;
  EXPECT_EQ(dump(dir, {}).exit_code, 2u);
  EXPECT_EQ(dump(dir, {native("--bogus"), native("x")}).exit_code, 2u);
  EXPECT_EQ(dump(dir, {native("a"), native("b")}).exit_code, 2u);
  const auto help = dump(dir, {native("--help")});
  EXPECT_EQ(help.exit_code, 0u);
  EXPECT_NE(help.out.find("usage: quarn_dump"), std::string::npos);
}

}  // namespace
}  // namespace quarn
