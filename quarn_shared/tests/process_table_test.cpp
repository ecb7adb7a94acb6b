#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "quarn_shared/ipc/process_table.h"
#include "quarn_shared/ipc/process_table_payload.h"
#include "support/crafted_channel.h"

namespace quarn {
namespace {

using test_support::ZeroRegion;
using test_support::plain_copy;
using test_support::plain_publish;

struct Table {
  explicit Table(TableGeometry g) : geometry(g), region(g.file_size()) { encode_table_header(region.data(), g); }
  ProcessTableWriter writer() const { return *ProcessTableWriter::from_region(region.data(), region.size()); }
  ProcessEntry entry(std::uint32_t i) const {
    return decode_process_entry(region.data() + geometry.entries_offset() + PROCESS_ENTRY_SIZE * i);
  }
  std::uint32_t header_word(std::uint64_t offset) const { return load_u32_le(region.data() + offset); }
  std::u16string string(std::uint32_t offset, std::uint32_t bytes) const {
    std::u16string s(bytes / 2, u'\0');
    std::memcpy(s.data(), region.data() + geometry.strings_offset() + offset, bytes);
    return s;
  }
  TableGeometry geometry;
  ZeroRegion region;
};

ProcessFacts facts(std::uint32_t pid, const std::u16string& image, const std::u16string& command) {
  ProcessFacts f;
  f.pid = pid;
  f.parent_pid = 7;
  f.bits = 64;
  f.start = 133'000'000'000'000'000ull;
  f.image = image.data();
  f.image_bytes = std::uint32_t(2 * image.size());
  f.command = command.data();
  f.command_bytes = std::uint32_t(2 * command.size());
  return f;
}

TEST(ProcessTable, LayoutIsPinned) {
  const TableGeometry g{4, 64, 10};
  EXPECT_EQ(g.strings_offset(), 64u + 4 * 64);
  EXPECT_EQ(g.owners_offset(), 64u + 4 * 64 + 64);
  EXPECT_EQ(g.file_size(), 64u + 4 * 64 + 64 + 80);
  std::byte header[TABLE_HEADER_SIZE];
  encode_table_header(header, g);
  EXPECT_EQ(std::memcmp(header, "QPROCTBL", 8), 0);
  EXPECT_EQ(load_u32_le(header + 8), 1u);
  EXPECT_EQ(load_u32_le(header + 12), 4u);
  EXPECT_EQ(load_u32_le(header + 16), 64u);
  EXPECT_EQ(load_u64_le(header + 32), 10u);
}

TEST(ProcessTable, HeadersThatAreNoTableOfThisVersionAreRefused) {
  const TableGeometry g{4, 64, 10};
  struct Case {
    const char* what;
    std::uint64_t offset;
    std::uint32_t value;
    std::uint64_t file_size;
  } cases[] = {
      {"magic", 0, 0x58585858, g.file_size()},
      {"version", 8, 2, g.file_size()},
      {"string capacity not a multiple of 8", 16, 60, g.file_size()},
      {"more processes than the file holds", 12, 5, g.file_size()},
      {"file shorter than the layout", 12, 4, g.file_size() - 1},
  };
  for (const Case& c : cases) {
    std::byte header[TABLE_HEADER_SIZE];
    encode_table_header(header, g);
    store_u32_le(header + c.offset, c.value);
    EXPECT_FALSE(check_table_header(header, c.file_size)) << c.what;
  }
  std::byte header[TABLE_HEADER_SIZE];
  encode_table_header(header, g);
  EXPECT_TRUE(check_table_header(header, g.file_size()));
}

TEST(ProcessTable, AProcessWritesItsEntryStringsAndEnd) {
  Table t({4, 256, 10});
  const auto w = t.writer();
  const std::u16string image = u"C:\\windows\\system32\\cmd.exe";
  const std::u16string command = u"cmd /c echo hi";
  const auto index = w.add_process(facts(42, image, command), plain_copy, plain_publish);
  ASSERT_EQ(index, 0u);
  ASSERT_TRUE(w.end_process(0, 133'000'000'000'000'999ull, 5u, plain_copy));
  const ProcessEntry e = t.entry(0);
  EXPECT_EQ(e.state, ENTRY_WRITTEN);
  EXPECT_EQ(e.pid, 42u);
  EXPECT_EQ(e.parent_pid, 7u);
  EXPECT_EQ(e.bits, 64u);
  EXPECT_EQ(e.start, 133'000'000'000'000'000ull);
  EXPECT_EQ(e.end, 133'000'000'000'000'999ull);
  EXPECT_EQ(e.end_flags, END_IN_PROCESS | END_EXIT_CODE);
  EXPECT_EQ(e.exit_code, 5u);
  EXPECT_EQ(t.string(e.image_offset, e.image_bytes), image);
  EXPECT_EQ(t.string(e.command_offset, e.command_bytes), command);
  EXPECT_EQ(e.flags, 0u);
  EXPECT_EQ(t.header_word(TABLE_LOSSES_OFFSET), 0u);
}

// Losses are said in the table: a full table counts the processes past it
// and flags it; strings that do not fit are cut (stored empty) and flagged;
// an entry whose bytes cannot be copied stays unpublished.
TEST(ProcessTable, LossesAreFlaggedInTheTable) {
  Table t({2, 32, 10});
  const auto w = t.writer();
  const std::u16string longer(20, u'x');  // 40 bytes: more than the area
  EXPECT_EQ(w.add_process(facts(1, u"a.exe", u"a"), plain_copy, plain_publish), 0u);
  EXPECT_EQ(w.add_process(facts(2, longer, u"b"), plain_copy, plain_publish), 1u);
  EXPECT_FALSE(w.add_process(facts(3, u"c.exe", u"c"), plain_copy, plain_publish));
  EXPECT_EQ(t.header_word(TABLE_PROCESS_COUNT_OFFSET), 3u);
  EXPECT_EQ(t.header_word(TABLE_LOSSES_OFFSET), TABLE_LOST_FULL | TABLE_LOST_STRINGS);
  EXPECT_EQ(t.entry(1).flags, ENTRY_IMAGE_CUT | ENTRY_COMMAND_CUT);
  EXPECT_EQ(t.entry(1).image_bytes, 0u);

  Table faulting({2, 64, 10});
  auto failing_copy = [](std::byte*, const void*, std::size_t) { return false; };
  EXPECT_FALSE(faulting.writer().add_process(facts(1, u"a.exe", u"a"), failing_copy, plain_publish));
  EXPECT_EQ(faulting.entry(0).state, 0u);
}

// The append stores its slot's owner right after the claim, through both
// ways of reaching the channel; without owners nothing is stored.
TEST(ProcessTable, TheAppendNamesEachSlotsOwner) {
  Table t({4, 64, 8});
  const auto w = t.writer();
  const SlotOwners owners = w.owners(2);
  ZeroRegion channel(test_support::channel_size(4096));
  for (bool windowed : {false, true}) {
    test_support::put_record_count(channel.data(), 0);
    test_support::put_byte_cursor(channel.data(), 0);
    std::memset(t.region.data() + t.geometry.owners_offset(), 0, 64);
    test_support::RegionWindows windows(channel);
    ChannelWriter c;
    if (windowed) {
      c = windows.writer();
    } else {
      ASSERT_EQ(ChannelWriter::from_region(channel.data(), channel.size(), c), RegionCheck::Ok);
    }
    c.append_record(AccessMode::Read, u"a", 1);
    c.owners = &owners;
    c.append_record(AccessMode::Read, u"b", 1);
    c.append_record(AccessMode::Read, u"c", 1);
    const std::byte* o = t.region.data() + t.geometry.owners_offset();
    EXPECT_EQ(load_u64_le(o), 0u) << windowed;
    EXPECT_EQ(load_u64_le(o + 8), 3u) << windowed;
    EXPECT_EQ(load_u64_le(o + 16), 3u) << windowed;
  }
}

TEST(ProcessTablePayload, DecodesWhatWasEncodedAndRefusesTheRest) {
  const auto bytes = encode_process_table_payload(u"C:\\t\\p.table");
  ASSERT_EQ(bytes.size(), 8u + 24);
  const auto path = decode_process_table_payload(bytes);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->data(), bytes.data() + 8);
  EXPECT_EQ(path->size(), 24u);
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
    std::size_t size;
  } cases[] = {
      {"version", 0, 2, bytes.size()},
      {"odd length", 4, 23, bytes.size()},
      {"empty path", 4, 0, 8},
      {"size beyond the bytes", 4, 26, bytes.size()},
      {"bytes beyond the size", 4, 22, bytes.size()},
      {"short", 4, 24, 6},
  };
  for (const Case& c : cases) {
    auto b = bytes;
    store_u32_le(b.data() + c.offset, c.value);
    b.resize(c.size);
    EXPECT_FALSE(decode_process_table_payload(b)) << c.what;
  }
}

}  // namespace
}  // namespace quarn
