// The open step over real files, as a value (try_open_channel), in both trees:
// the local equivalent on the host, the Windows calls under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include "lum_ipc_str/os_error.h"
#include "lum_ipc_str/utf.h"
#include "quarn_shared/fatal.h"
#include "quarn_shared/ipc/channel_file.h"
#include "quarn_shared/ipc/channel_open.h"
#include "quarn_shared/ipc/channel_reader.h"
#include "support/crafted_channel.h"

namespace quarn {
namespace {

using Kind = ChannelOpenResult::Kind;

// Channel paths travel as counted bytes, two to a unit, with no terminator; this gives that form
// of a file system path.
std::string payload_bytes(const std::filesystem::path& p) { return test_support::payload_path_bytes(p); }

using OpenFn = ChannelOpenResult (*)(const std::byte*, std::uint64_t);

// Both ways of reaching the file: one view of the whole (a 64-bit process)
// and windows of one mapping (a 32-bit process). Outcomes and messages agree.
ChannelOpenResult open_windowed(const std::byte* path, std::uint64_t bytes) {
  // The wrapper lets the geometry take its default: a default argument is not part of a function's
  // type, so the three-parameter function cannot itself be an OpenFn.
  return try_open_channel_windowed(path, bytes);
}
struct OpenWay {
  const char* name;
  OpenFn open;
};
const OpenWay OPEN_WAYS[] = {{"whole view", try_open_channel}, {"windows", open_windowed}};

ChannelOpenResult open_bytes(const std::string& bytes, OpenFn open = try_open_channel) {
  return open(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size());
}

// A piece of a file, read without mapping it: a 32-bit test cannot map a
// whole channel.
std::vector<std::byte> file_piece(const std::filesystem::path& p, std::uint64_t offset, std::size_t n) {
  std::vector<std::byte> out(n);
  std::ifstream f(p, std::ios::binary);
  f.seekg(std::streamoff(offset));
  f.read(reinterpret_cast<char*>(out.data()), std::streamsize(n));
  // A failed open, seek or short read empties the result, so a comparison with expected bytes
  // fails instead of matching the zeros the vector started with.
  if (!f) out.clear();
  return out;
}

void make_file(const std::filesystem::path& p, std::uint64_t size, std::uint64_t record_count = 0) {
  ASSERT_FALSE(create_sparse_file(p, size).has_value());
  if (record_count != 0) {
    // Opening for both in and out does not truncate, so the file keeps its size. The write lands
    // at offset 0, where the record count lies.
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    char word[8];
    store_u64_le(reinterpret_cast<std::byte*>(word), record_count);
    f.write(word, 8);
  }
}

struct OpenCase {
  const char* what;
  std::string bytes;
  Kind kind;
  std::string message_start;  // for Fatal
};

// The three outcomes differ in what the caller must do: a missing or already overflowed channel is
// quietly no channel, while a malformed path or an unusable file is fatal. Both ways of opening
// must agree on each case.
TEST(ChannelOpen, EveryOutcome) {
  test_support::TempDir dir;
  make_file(dir / "too-small", MIN_CHANNEL_SIZE - 1);
  make_file(dir / "empty", 0);
  make_file(dir / "too-large", MAX_CHANNEL_SIZE + 1);
  make_file(dir / "overflowed", MIN_CHANNEL_SIZE + 4096, OVERFLOW_FLAG + 2);
  std::filesystem::create_directory(dir / "a-directory");
  const std::string good = payload_bytes(dir / "too-small");
  std::string with_zero = good;
  // Bytes 4 and 5 are the two halves of one unit, so the length stays even and only the embedded
  // zero can cause the refusal.
  with_zero[4] = with_zero[5] = '\0';

  // On Windows an empty file fails when the mapping is created, before its size is checked, hence
  // the mapping message and not the one for a bad size. The overflowed count is the flag plus 2,
  // as later appends leave it, so the open must test the flag and not an exact value.
  const OpenCase cases[] = {
      {"missing file", payload_bytes(dir / "nothing"), Kind::NoChannel, ""},
      {"missing directory", payload_bytes(dir / "no-dir" / "channel"), Kind::NoChannel, ""},
      {"empty path", "", Kind::NoChannel, ""},
      {"odd byte count", good + 'x', Kind::Fatal, std::string(MSG_PATH_NOT_C_STRING)},
      {"zero unit inside", with_zero, Kind::Fatal, std::string(MSG_PATH_NOT_C_STRING)},
      {"a directory", payload_bytes(dir / "a-directory"), Kind::Fatal, std::string(MSG_CANNOT_OPEN)},
      {"one byte too small", good, Kind::Fatal, std::string(MSG_CANNOT_HOLD)},
      {"empty file (cannot be mapped)", payload_bytes(dir / "empty"), Kind::Fatal, std::string(MSG_CANNOT_MAP)},
      {"data area of 2^32 bytes", payload_bytes(dir / "too-large"), Kind::Fatal, std::string(MSG_CANNOT_HOLD)},
      {"already overflowed", payload_bytes(dir / "overflowed"), Kind::NoChannel, ""},
  };
  for (const OpenWay& way : OPEN_WAYS)
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(way.name) + ": " + c.what);
    const ChannelOpenResult r = open_bytes(c.bytes, way.open);
    EXPECT_EQ(r.kind, c.kind) << r.message;
    EXPECT_FALSE(r.writer.is_open());
    if (c.kind == Kind::Fatal) {
      // rfind with position 0 matches only at the start, so this is a prefix test.
      EXPECT_EQ(r.message.rfind(c.message_start, 0), 0u) << r.message;
      // Only these two messages come from a failed system call and so carry its error code; the
      // others come from the channel's own checks.
      if (c.message_start == MSG_CANNOT_OPEN || c.message_start == MSG_CANNOT_MAP) {
        EXPECT_EQ(r.message.back(), ')') << r.message;
        EXPECT_NE(r.message.find(" (os error "), std::string::npos) << r.message;
      }
    }
  }
}

TEST(ChannelOpen, SmallestChannelOpensWithCapacityZeroAndFlagsOnFirstAppend) {
  for (const OpenWay& way : OPEN_WAYS) {
    SCOPED_TRACE(way.name);
    // Each way needs a fresh file: the first leaves the overflow flag set, and the second would
    // then find no channel.
    test_support::TempDir dir;
    const auto path = dir / "channel";
    ASSERT_FALSE(create_channel_file(path, MIN_CHANNEL_SIZE).has_value());
    ChannelOpenResult r = open_bytes(payload_bytes(path), way.open);
    ASSERT_EQ(r.kind, Kind::Open) << r.message;
    EXPECT_EQ(r.writer.capacity, 0u);
    // The record needs 9 + 2 = 11 bytes and the data area has none, so the append sets the flag
    // instead of writing.
    r.writer.append_record(AccessMode::Read, u"x", 1);
    test_support::unmap_writer(r.writer);
    EXPECT_EQ(load_u64_le(file_piece(path, 0, 8).data()), OVERFLOW_FLAG);
  }
}

TEST(ChannelOpen, LargestChannelOpensAndRecordsReachTheFile) {
  for (const OpenWay& way : OPEN_WAYS) {
    SCOPED_TRACE(way.name);
    test_support::TempDir dir;
    const auto path = dir / "channel";
    ASSERT_FALSE(create_channel_file(path, MAX_CHANNEL_SIZE).has_value());
    ChannelOpenResult r = open_bytes(payload_bytes(path), way.open);
    ASSERT_EQ(r.kind, Kind::Open) << r.message;
    EXPECT_EQ(r.writer.capacity, 0xFFFFFFFFu);
    r.writer.append_record(AccessMode::CreateDir, u"C:\\d", 4);
    // Then at the end of the data area (the file's last window): 9 bytes
    // that end exactly at capacity.
    const std::uint64_t at = 0xFFFFFFFFu - 9;
    // Moving the cursor by hand saves filling almost 4 GiB. The record count is left alone, so the
    // next record still takes index slot 1.
    test_support::put_byte_cursor(r.writer.header, at);
    r.writer.append_record(AccessMode::Read, nullptr, 0);
    test_support::unmap_writer(r.writer);
    EXPECT_EQ(load_u64_le(file_piece(path, 0, 8).data()), 2u);
    // An index entry holds the offset in its low 32 bits and the size above them: offset 0 and 9 +
    // 4 * 2 = 17 bytes here.
    EXPECT_EQ(load_u64_le(file_piece(path, INDEX_OFFSET, 8).data()), 0u | (17ull << 32));
    EXPECT_EQ(load_u64_le(file_piece(path, INDEX_OFFSET + 8, 8).data()), at | (9ull << 32));
    std::vector<std::byte> first(17), last(9);
    encode_record(first.data(), AccessMode::CreateDir, u"C:\\d", 4);
    encode_record(last.data(), AccessMode::Read, nullptr, 0);
    // Reading the file again, apart from the view, shows that the records reached the file at both
    // ends of the data area.
    EXPECT_EQ(file_piece(path, DATA_AREA_OFFSET, 17), first);
    EXPECT_EQ(file_piece(path, DATA_AREA_OFFSET + at, 9), last);
  }
}

TEST(ChannelOpenMessages, SystemTextIsTrimmedAndTheCodeAppended) {
  EXPECT_EQ(cannot_open_message(lum_ipc_str::format_os_error(5, u"Access is denied.\r\n", 0)),
            "cannot open the shared-memory channel: Access is denied. (os error 5)");
  // Text that is all white space trims to nothing, which leaves two spaces before the bracket.
  EXPECT_EQ(cannot_open_message(lum_ipc_str::format_os_error(32, u" \t\n", 0)), "cannot open the shared-memory channel:  (os error 32)");
  EXPECT_EQ(cannot_map_message(8), "cannot map the shared-memory channel (os error 8)");
}

TEST(ChannelOpenMessages, MissingFileCodes) {
  // The scan also proves that no other code below 2000 counts as missing. A code such as 5, access
  // denied, must stay fatal, or a process would run on without recording.
  for (std::uint32_t code = 0; code < 2000; ++code) {
    const bool missing = code == 2 || code == 3 || code == 15 || code == 53 || code == 67;
    EXPECT_EQ(is_missing_channel_error(code), missing) << code;
  }
}

TEST(ChannelFile, CreateZeroesAnOldFileAndRefusesBadSizes) {
  test_support::TempDir dir;
  const auto path = dir / "channel";
  {
    std::ofstream f(path, std::ios::binary);
    f << "stale header bytes";
  }
  ASSERT_FALSE(create_channel_file(path).has_value());
  EXPECT_EQ(std::filesystem::file_size(path), DEFAULT_CHANNEL_SIZE);
  // The 16 bytes before the index hold the record count and the byte cursor. The old text is 18
  // bytes long and covered them all, so leftovers would look like claimed slots and space.
  EXPECT_EQ(file_piece(path, 0, 16), std::vector<std::byte>(16));

  EXPECT_TRUE(create_channel_file(dir / "small", MIN_CHANNEL_SIZE - 1).has_value());
  EXPECT_TRUE(create_channel_file(dir / "large", MAX_CHANNEL_SIZE + 1).has_value());
  // A refused size must leave no file behind for a later open to find.
  EXPECT_FALSE(std::filesystem::exists(dir / "small"));
  const auto e = create_channel_file(dir / "no-dir" / "channel");
  ASSERT_TRUE(e.has_value());
  EXPECT_NE(e->message.find("(os error "), std::string::npos) << e->message;
}

// A temporary channel is a channel while its owner lives (readable by a
// second opener, as the task's processes and the reader are) and is gone
// once the owner is.
TEST(ChannelFile, TemporaryChannelLivesWithItsOwner) {
  test_support::TempDir dir;
  const auto path = dir / "temporary";
  {
    auto made = TemporaryChannelFile::create(path, MIN_CHANNEL_SIZE);
    ASSERT_TRUE(std::holds_alternative<TemporaryChannelFile>(made));
    TemporaryChannelFile moved = std::move(std::get<TemporaryChannelFile>(made));
    EXPECT_EQ(moved.path(), path);
    auto mapped = map_channel_file(path);
    ASSERT_TRUE(std::holds_alternative<MappedFile>(mapped));
    EXPECT_EQ(std::get<MappedFile>(mapped).bytes().size(), MIN_CHANNEL_SIZE);
    // Its owner maps it through the file it holds open: the same bytes.
    auto through = map_channel_file(moved);
    ASSERT_TRUE(std::holds_alternative<MappedFile>(through));
    const auto a = std::get<MappedFile>(mapped).bytes(), b = std::get<MappedFile>(through).bytes();
    ASSERT_EQ(b.size(), MIN_CHANNEL_SIZE);
    EXPECT_EQ(std::get<MappedFile>(through).path(), path);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 4096, b.begin()));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  auto refused = TemporaryChannelFile::create(dir / "small", MIN_CHANNEL_SIZE - 1);
  ASSERT_TRUE(std::holds_alternative<FileError>(refused));
  EXPECT_FALSE(std::filesystem::exists(dir / "small"));
  EXPECT_TRUE(std::holds_alternative<FileError>(TemporaryChannelFile::create(dir / "no-dir" / "channel")));
}

// A temporary file is made only under a name nobody has: one that is there
// (left behind, or put there by someone else) is neither truncated nor
// removed, and the error says the name is taken, so that its maker draws
// another.
TEST(ChannelFile, TemporaryFileNeverTakesANameThatIsThere) {
  test_support::TempDir dir;
  const auto path = dir / "taken";
  { std::ofstream(path, std::ios::binary) << "someone's"; }
  const std::byte head[16] = {std::byte{'Q'}};
  const WrittenStretch fits[] = {{0, 16, true}};
#ifdef _WIN32
  const std::uint32_t exists = ERROR_FILE_EXISTS;
#else
  const std::uint32_t exists = EEXIST;
#endif
  std::variant<TemporaryChannelFile, FileError> made[] = {TemporaryChannelFile::create(path, MIN_CHANNEL_SIZE),
                                                          TemporaryChannelFile::create_with_head(path, 4096, head, fits)};
  for (const auto& m : made) {
    ASSERT_TRUE(std::holds_alternative<FileError>(m));
    EXPECT_EQ(std::get<FileError>(m).os_error, exists) << std::get<FileError>(m).message;
  }
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone's");
}

// A side file's head must lie in its first written stretch, a required one
// at offset 0, and in the file; a head that does not is refused before
// anything is made. One that does is the file's first bytes.
TEST(ChannelFile, SideFileHeadMustLieInItsFirstStretch) {
  test_support::TempDir dir;
  const std::byte head[16] = {std::byte{'Q'}, std::byte{'T'}};
  struct Case {
    const char* name;
    std::uint64_t size;
    std::vector<WrittenStretch> written;
  };
  const Case refused[] = {
      {"no stretch", 4096, {}},
      {"first stretch not at 0", 4096, {{8, 64, true}}},
      {"first stretch not required", 4096, {{0, 64, false}}},
      {"head longer than the stretch", 4096, {{0, 8, true}}},
      {"head longer than the file", 8, {{0, 64, true}}},
  };
  for (const Case& c : refused) {
    const auto path = dir / c.name;
    auto made = TemporaryChannelFile::create_with_head(path, c.size, head, c.written);
    ASSERT_TRUE(std::holds_alternative<FileError>(made)) << c.name;
    EXPECT_EQ(std::get<FileError>(made).message, "a file's head must lie in its first written stretch") << c.name;
    EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
  }
  const WrittenStretch fits[] = {{0, 16, true}};
  auto made = TemporaryChannelFile::create_with_head(dir / "fits", 4096, head, fits);
  ASSERT_TRUE(std::holds_alternative<TemporaryChannelFile>(made));
  auto mapped = MappedFile::open(dir / "fits", 0, UINT64_MAX);
  ASSERT_TRUE(std::holds_alternative<MappedFile>(mapped));
  const auto bytes = std::get<MappedFile>(mapped).bytes();
  ASSERT_EQ(bytes.size(), 4096u);
  EXPECT_EQ(std::memcmp(bytes.data(), head, sizeof head), 0);
}

TEST(ChannelFile, MappingRefusesWhatIsNotAChannel) {
  test_support::TempDir dir;
  make_file(dir / "small", 100);
  const std::filesystem::path cases[] = {dir / "small", dir / "missing", dir.path()};
  for (const auto& p : cases) {
    auto mapped = map_channel_file(p);
    ASSERT_TRUE(std::holds_alternative<FileError>(mapped)) << p;
    EXPECT_FALSE(std::get<FileError>(mapped).message.empty());
  }
}

#ifdef _WIN32
// A mapping handed on by the parent: windows of it, the same bytes as the
// file's; what cannot serve is Fatal, for the caller to open the path instead.
TEST(ChannelOpen, AHandedOnMappingServesOrIsRefused) {
  test_support::TempDir dir;
  const auto path = dir / "channel";
  ASSERT_FALSE(create_channel_file(path, MIN_CHANNEL_SIZE + 4096).has_value());
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 7, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  CloseHandle(file);
  ASSERT_NE(mapping, nullptr);

  ChannelOpenResult r = try_open_channel_mapping(mapping, MIN_CHANNEL_SIZE + 4096);
  ASSERT_EQ(r.kind, Kind::Open) << r.message;
  ASSERT_NE(r.writer.windows, nullptr);
  EXPECT_EQ(r.writer.capacity, 4096u);
  r.writer.append_record(AccessMode::Read, u"x", 1);
  EXPECT_EQ(load_u64_le(file_piece(path, 0, 8).data()), 1u);
  test_support::unmap_writer(r.writer);  // closes the mapping with the windows

  // A size no channel has, and a handle of no mapping at all.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct Refused {
    const char* what;
    void* mapping;
    std::uint64_t size;
  } refused[] = {{"too small", event, MIN_CHANNEL_SIZE - 1},
                 {"too large", event, MAX_CHANNEL_SIZE + 1},
                 {"not a mapping", event, MIN_CHANNEL_SIZE + 4096},
                 {"no handle", nullptr, MIN_CHANNEL_SIZE + 4096}};
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(try_open_channel_mapping(c.mapping, c.size).kind, Kind::Fatal);
  }
  // Refusing left the handle it could not use alone.
  EXPECT_EQ(WaitForSingleObject(event, 0), DWORD(WAIT_TIMEOUT));
  CloseHandle(event);
}
#endif

#ifndef _WIN32
// On the host the end of the process is an abort; under Windows the probe
// program checks the fail-fast.
TEST(FatalExit, WritesTheDiagnosticAndAborts) {
  // A program that never named itself, then the tracing DLL's own name.
  EXPECT_EXIT(fatal_exit("boom"), ::testing::KilledBySignal(SIGABRT), "quarn: boom");
  set_fatal_prefix("quarn_preload_windows: ");
  EXPECT_EXIT(fatal_exit("boom"), ::testing::KilledBySignal(SIGABRT), "quarn_preload_windows: boom");
  const std::string odd = "abc";
  EXPECT_EXIT(ChannelWriter::open(reinterpret_cast<const std::byte*>(odd.data()), odd.size()),
              ::testing::KilledBySignal(SIGABRT), "not a valid C string");
}
#endif

}  // namespace
}  // namespace quarn
