// quarn_dump as a command, on crafted channel files and on files that are
// not channels.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>

#include "quarn_shared/ipc/channel_file.h"
#include "support/child_process.h"
#include "support/crafted_channel.h"

namespace quarn {
namespace {

using test_support::native;

// On Windows the program is expected beside the test executable; elsewhere the build has to define
// QUARN_DUMP_PATH.
std::filesystem::path dump_exe() {
#ifdef _WIN32
  return test_support::own_directory() / "quarn_dump.exe";
#else
  return QUARN_DUMP_PATH;
#endif
}

// `args` holds what follows the program name, so an empty list is a command line with no
// arguments.
test_support::ChildOutcome dump(const test_support::TempDir& dir, std::vector<test_support::NativeString> args) {
  return test_support::run_child(dump_exe(), args, dir.path());
}

// Five slots: a record, an unpublished slot, a record at an earlier offset, a
// damaged entry, and a path with an unpaired surrogate.
void craft_mixed(const std::filesystem::path& file) {
  test_support::ZeroRegion r(test_support::channel_size(4096));
  std::byte* p = r.data();
  // put_record returns the length of the record it wrote, which the index entry needs along with
  // the offset. Slot 0 points to offset 40 and slot 2 to offset 0, so printing by slot differs
  // from printing by position.
  const std::uint32_t a = test_support::put_record(p, 40, AccessMode::Write, u"C:\\late");
  test_support::put_index_entry(p, 0, make_index_entry(40, a));
  const std::uint32_t b = test_support::put_record(p, 0, AccessMode::ReadDir, u"");
  // Slot 1 is skipped; its entry stays zero, and that is what makes it unpublished.
  test_support::put_index_entry(p, 2, make_index_entry(0, b));
  // Offset 5000 is past the 4096 bytes of the data area. In hex it is 0x1388, the low half of the
  // entry in the expected output.
  test_support::put_index_entry(p, 3, make_index_entry(5000, 9));
  const std::u16string odd{u'a', char16_t(0xD800), u'b', u'"'};
  const std::uint32_t c = test_support::put_record(p, 100, AccessMode::RenameTarget, odd);
  test_support::put_index_entry(p, 4, make_index_entry(100, c));
  // Slot 1 counts as well: the number is of claimed slots, not of published records.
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
  // Two layers of escaping: four backslashes in the source are two in the output, which is JSON
  // for one in the path.
  EXPECT_EQ(o.out,
            "{\"slot\":0,\"mode\":\"Write\",\"path\":\"C:\\\\late\"}\n"
            "{\"slot\":1,\"last_slot\":1,\"unpublished\":1}\n"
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
  // Slot 2 has an empty path, so its line ends right after ReadDir with no padding.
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
  // The low bits still say 3, but once the flag is set this number must not be reported: claimed
  // and unpublished come out as null. The empty entries after slot 0 give no unpublished lines
  // either.
  test_support::put_record_count(r.data(), OVERFLOW_FLAG + 3);
  // The cursor stands at 150 in a data area of 100 bytes, as if more had been asked for than fits.
  test_support::put_byte_cursor(r.data(), 150);
  test_support::save_region(dir / "channel", r, 1, 100);
  const auto o = dump(dir, {native("--json"), (dir / "channel").native()});
  EXPECT_EQ(o.exit_code, 0u) << o.err;
  EXPECT_EQ(o.out,
            "{\"slot\":0,\"mode\":\"Read\",\"path\":\"x\"}\n"
            "{\"records\":1,\"claimed\":null,\"unpublished\":null,\"damaged\":0,\"overflow\":true}\n");
}

// Consecutive unpublished slots are one line, in both formats; the counts
// stay exact. A header claiming every slot over an empty index costs two
// lines, not 67 million.
TEST(DumpCommand, RunsOfUnpublishedSlots) {
  test_support::TempDir dir;
  {
    test_support::ZeroRegion r(test_support::channel_size(4096));
    const std::uint32_t a = test_support::put_record(r.data(), 0, AccessMode::Read, u"a");
    test_support::put_index_entry(r.data(), 1, make_index_entry(0, a));
    // Slots 1 and 5 share one record. The reader does not object to that, and both are printed.
    test_support::put_index_entry(r.data(), 5, make_index_entry(0, a));
    // Nine slots with two published leave 7: slot 0 alone, 2 to 4, and 6 to 8. The last run
    // reaches the end of the walk, so it appears only if print_channel closes an open run before
    // the summary.
    test_support::put_record_count(r.data(), 9);
    test_support::save_region(dir / "runs", r, 9, a);
  }
  {
    test_support::ZeroRegion r(MIN_CHANNEL_SIZE);
    // The largest count that is still accepted; one more is refused in the test for files that are
    // not channels.
    test_support::put_record_count(r.data(), MAX_RECORDS);
    test_support::save_region(dir / "empty-index", r, 0, 0);
  }
  struct Case {
    const char* file;
    bool json;
    std::string out;
  } cases[] = {
      {"runs", false,
       "       0  (unpublished)\n"
       "       1  Read         a\n"
       "       2  (unpublished: slots 2 to 4, 3 in all)\n"
       "       5  Read         a\n"
       "       6  (unpublished: slots 6 to 8, 3 in all)\n"
       "records 2, claimed 9, unpublished 7, damaged 0, overflow no\n"},
      {"runs", true,
       "{\"slot\":0,\"last_slot\":0,\"unpublished\":1}\n"
       "{\"slot\":1,\"mode\":\"Read\",\"path\":\"a\"}\n"
       "{\"slot\":2,\"last_slot\":4,\"unpublished\":3}\n"
       "{\"slot\":5,\"mode\":\"Read\",\"path\":\"a\"}\n"
       "{\"slot\":6,\"last_slot\":8,\"unpublished\":3}\n"
       "{\"records\":2,\"claimed\":9,\"unpublished\":7,\"damaged\":0,\"overflow\":false}\n"},
      {"empty-index", false,
       "       0  (unpublished: slots 0 to 67108863, 67108864 in all)\n"
       "records 0, claimed 67108864, unpublished 67108864, damaged 0, overflow no\n"},
      {"empty-index", true,
       "{\"slot\":0,\"last_slot\":67108863,\"unpublished\":67108864}\n"
       "{\"records\":0,\"claimed\":67108864,\"unpublished\":67108864,\"damaged\":0,\"overflow\":false}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.json ? " json" : " text"));
    std::vector<test_support::NativeString> args;
    if (c.json) args.push_back(native("--json"));
    args.push_back((dir / c.file).native());
    const auto o = dump(dir, args);
    EXPECT_EQ(o.exit_code, 0u) << o.err;
    EXPECT_EQ(o.out, c.out);
  }
}

TEST(DumpCommand, NotAChannelIsAClearErrorAndNonZeroExit) {
  test_support::TempDir dir;
  // Sizes one below the minimum and one above the maximum test the limits themselves. The files
  // are sparse, so the large one need not take up its size on disk. A returned value means
  // failure, hence ASSERT_FALSE.
  ASSERT_FALSE(create_sparse_file(dir / "small", MIN_CHANNEL_SIZE - 1).has_value());
  ASSERT_FALSE(create_sparse_file(dir / "large", MAX_CHANNEL_SIZE + 1).has_value());
  ASSERT_FALSE(create_sparse_file(dir / "empty", 0).has_value());
  ASSERT_FALSE(create_channel_file(dir / "bad-count", MIN_CHANNEL_SIZE).has_value());
  {
    test_support::ZeroRegion r(MIN_CHANNEL_SIZE);
    // The size is valid here, so this file gets past the size check and is refused for its count
    // alone.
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
    // Even with --json nothing may reach stdout: a program reading it sees no half-finished
    // output, just the exit code.
    EXPECT_EQ(o.out, "");
    // rfind from position 0 can match at the start alone, so this checks that the message begins
    // with the program's name.
    EXPECT_EQ(o.err.rfind("quarn_dump: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
  }
}

// Anything but a regular file is refused at once: a FIFO without a writer
// must not block the open.
TEST(DumpCommand, RefusesWhatIsNotARegularFile) {
  test_support::TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  std::vector<std::filesystem::path> files = {dir / "folder"};
#ifndef _WIN32
  // Opening a FIFO for reading normally waits until somebody opens it for writing, and nobody does
  // here. If the refusal came after such an open, the command would hang.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  files.push_back(dir / "fifo");
#endif
  for (const auto& f : files) {
    SCOPED_TRACE(f.string());
    const auto o = dump(dir, {f.native()});
    EXPECT_EQ(o.exit_code, 1u);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("not a regular file"), std::string::npos) << o.err;
  }
}

#ifndef _WIN32
// A channel cut short while quarn_dump reads it: a clear error, not SIGBUS.
// quarn_dump writes into a FIFO that the test stops reading, so that it is
// held mid-walk while the file is truncated under its mapping.
TEST(DumpCommand, AFileThatShrinksUnderItIsAnError) {
  test_support::TempDir dir;
  constexpr std::uint64_t RECORDS = 20000;
  {
    // 1 MiB for 20000 records leaves about 52 bytes for each, more than this short path takes.
    // Records are packed end to end by moving `at` on by the returned length.
    test_support::ZeroRegion r(test_support::channel_size(1 << 20));
    std::uint32_t at = 0;
    for (std::uint64_t i = 0; i < RECORDS; ++i) {
      const std::uint32_t n = test_support::put_record(r.data(), at, AccessMode::Read, u"C:\\a\\record");
      test_support::put_index_entry(r.data(), i, make_index_entry(at, n));
      at += n;
    }
    test_support::put_record_count(r.data(), RECORDS);
    test_support::put_byte_cursor(r.data(), at);
    test_support::save_region(dir / "channel", r, RECORDS, at);
  }
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  // The strings are built before the fork, so the child has little left to do but redirect its
  // output and start the program.
  const std::string program = dump_exe().string(), channel = (dir / "channel").string();
  const std::string err_path = (dir / "dump.err").string();
  // Forks by hand instead of using dump(), because the test must decide when the output is read.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_ends[1], 1);
    // stderr goes to a file, so the message can be read after the exit and no second pipe has to
    // be emptied.
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, 2);
    ::close(pipe_ends[0]);
    ::execl(program.c_str(), program.c_str(), channel.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // From here on just the parent runs. It must give up its own write end next, or the reading loop
  // below would never see the end of the output.
  ASSERT_GT(pid, 0);
  ::close(pipe_ends[1]);
  // Once the pipe is full the dump waits on it, far from the last slot.
  for (int waited = 0; waited < 60000; ++waited) {
    // FIONREAD tells how many bytes wait unread in the pipe. 60000 is a little under the 65536 a
    // Linux pipe holds by default, so at that point the child is blocked or about to be. After
    // about a minute of tries the test goes on regardless.
    int queued = 0;
    if (::ioctl(pipe_ends[0], FIONREAD, &queued) == 0 && queued >= 60000) break;
    ::usleep(1000);
  }
  // A line is 35 bytes, so some 1700 slots are already printed. The 4096 bytes that remain hold at
  // most 512 index entries of 8 bytes, so the next slot's entry lies beyond the new end and
  // reading it faults.
  std::filesystem::resize_file(dir / "channel", 4096);
  char buf[4096];
  std::size_t drained = 0;
  // Reading frees the child from its blocked write and lets it run into the fault. It has to come
  // before the wait, or both processes would wait for each other.
  for (ssize_t n; (n = ::read(pipe_ends[0], buf, sizeof buf)) > 0;) drained += std::size_t(n);
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by SIGBUS would not count as exited. The exit code below has a meaning only
  // once this holds; 1 comes from the signal handler, while 127 would mean that the program could
  // not be started.
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err = test_support::read_file(dir / "dump.err");
  EXPECT_NE(err.find("the file became shorter while it was read"), std::string::npos) << err;
  // The full output would be about 20000 * 35 = 700000 bytes. Staying under 400000 shows that the
  // dump stopped early and did not finish before the cut.
  EXPECT_LT(drained, RECORDS * 20);
}
#endif

#ifdef _WIN32
TEST(DumpCommand, UnreadableFile) {
  test_support::TempDir dir;
  ASSERT_FALSE(create_channel_file(dir / "held", MIN_CHANNEL_SIZE).has_value());
  // Held without sharing: nobody else may open it.
  HANDLE held = CreateFileW((dir / "held").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto o = dump(dir, {(dir / "held").native()});
  // Closed before the checks, since Windows does not delete a file held open this way and the
  // temporary directory has to go.
  CloseHandle(held);
  EXPECT_EQ(o.exit_code, 1u);
  EXPECT_NE(o.err.find("cannot open"), std::string::npos) << o.err;
  // 32 is the Windows code for a sharing violation, so the message must carry the system's reason
  // too.
  EXPECT_NE(o.err.find("(os error 32)"), std::string::npos) << o.err;
}
#endif

// A wrong command line is one line that says what is wrong and one that
// points at --help, not the whole usage.
TEST(DumpCommand, WrongCommandLine) {
  test_support::TempDir dir;
  const struct {
    std::vector<test_support::NativeString> args;
    std::string message;
  } cases[] = {
      {{}, "quarn_dump: no channel file given\n"},
      {{native("--bogus"), native("x")}, "quarn_dump: unknown option '--bogus'\n"},
      {{native("a"), native("b")}, "quarn_dump: one channel file at a time\n"},
  };
  // Standard error is in text mode on Windows: its lines end in CR LF there.
  const auto lines = [](std::string s) {
    std::erase(s, '\r');
    return s;
  };
  for (const auto& c : cases) {
    const auto o = dump(dir, c.args);
    EXPECT_EQ(o.exit_code, 2u) << c.message;
    EXPECT_EQ(lines(o.err), c.message + "Try 'quarn_dump --help' for more information.\n");
    EXPECT_EQ(o.out, "");
  }
  const auto help = dump(dir, {native("--help")});
  EXPECT_EQ(help.exit_code, 0u);
  EXPECT_NE(help.out.find("usage: quarn_dump"), std::string::npos);
  const auto version = dump(dir, {native("--version")});
  EXPECT_EQ(version.exit_code, 0u);
  EXPECT_EQ(version.out, "quarn_dump " QUARN_EXPECTED_VERSION "\n");
}

}  // namespace
}  // namespace quarn
