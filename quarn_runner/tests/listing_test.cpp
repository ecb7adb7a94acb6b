#include "quarn_runner/listing.h"

#include <gtest/gtest.h>

namespace quarn::runner {
namespace {

struct JsonCase {
  std::u16string units;
  std::string json;
};

TEST(ChannelFormat, JsonStringsAreLossless) {
  const JsonCase cases[] = {
      {u"C:\\dir\\file", R"("C:\\dir\\file")"},
      {u"say \"hi\"", R"("say \"hi\"")"},
      {u"tab\tnl\ncr\r\x01\x1f\x7f", R"("tab\tnl\ncr\r\u0001\u001f\u007f")"},
      {u"\u00e9\u20ac", "\"\xC3\xA9\xE2\x82\xAC\""},
      {u"\U0001F600", "\"\xF0\x9F\x98\x80\""},                                   // a valid pair: UTF-8
      {std::u16string{u'a', char16_t(0xD800), u'b'}, R"("a\ud800b")"},            // lone high
      {std::u16string{char16_t(0xDC00)}, R"("\udc00")"},                          // lone low
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, R"("\ude00\ud83d")"},  // reversed pair
      {std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}, "\"\\ud83d\xF0\x9F\x98\x80\""},
      {u"/a/b", R"("/a/b")"},  // no change to separators
      {u"", R"("")"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.units);
    EXPECT_EQ(out, c.json);
  }
}

TEST(ChannelFormat, DisplayPathsStayOnOneLine) {
  std::string out;
  append_display_path(out, std::u16string{u'C', u':', u'\n', char16_t(0xD800), u'\\', u'x'});
  EXPECT_EQ(out, "C:\\u000a\\ud800\\x");
}

// Every \uXXXX of the listing is an escape, so a folder whose name reads
// like one is not taken for a lone surrogate.
TEST(ChannelFormat, DisplayEscapesCannotBeConfused) {
  struct Case {
    std::u16string path;
    std::string shown;
  } cases[] = {
      {{u'C', u':', u'\\', u'x', char16_t(0xD800)}, "C:\\x\\ud800"},
      {u"C:\\x\\ud800", "C:\\x\\u005cud800"},
      {u"C:\\x\\uD80G", "C:\\x\\uD80G"},  // not four hex digits
      {u"C:\\users\\u1", "C:\\users\\u1"},
      {{u'C', u':', u'\\', char16_t(0xDC00), u'u', u'1', u'2', u'3', u'4'}, "C:\\\\udc00u1234"},
      {u"\\\\?\\UNC\\s\\u005c", "\\\\?\\UNC\\s\\u005cu005c"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_display_path(out, c.path);
    EXPECT_EQ(out, c.shown);
  }
}

ChannelSlot record_slot(std::uint64_t n, std::uint8_t mode, const std::string& utf16le) {
  ChannelSlot s;
  s.slot = n;
  s.state = SlotState::Record;
  s.mode = mode;
  s.entry = make_index_entry(0, std::uint32_t(9 + utf16le.size()));
  s.path_bytes = {reinterpret_cast<const std::byte*>(utf16le.data()), utf16le.size()};
  return s;
}

TEST(ChannelFormat, SlotLines) {
  const std::string path("C\0:\0\\\0a\0", 8);
  const ChannelSlot rec = record_slot(7, 4, path);
  EXPECT_EQ(format_slot(rec, DumpFormat::Json), R"({"slot":7,"mode":"RenameTarget","path":"C:\\a"})");
  EXPECT_EQ(format_slot(rec, DumpFormat::Text), "       7  RenameTarget C:\\a");
  ChannelSlot un;
  un.slot = 8;
  EXPECT_EQ(format_slot(un, DumpFormat::Json), R"({"slot":8,"last_slot":8,"unpublished":1})");
  EXPECT_EQ(format_slot(un, DumpFormat::Text), "       8  (unpublished)");
  EXPECT_EQ(format_unpublished(8, 67108863, DumpFormat::Json),
            R"({"slot":8,"last_slot":67108863,"unpublished":67108856})");
  EXPECT_EQ(format_unpublished(8, 67108863, DumpFormat::Text),
            "       8  (unpublished: slots 8 to 67108863, 67108856 in all)");
  ChannelSlot bad;
  bad.slot = 9;
  bad.state = SlotState::Damaged;
  bad.entry = make_index_entry(0x1388, 9);
  bad.damage = "entry lies outside the data area";
  EXPECT_EQ(format_slot(bad, DumpFormat::Json),
            R"({"slot":9,"damaged":"entry lies outside the data area","entry":"0x0000000900001388"})");
  EXPECT_EQ(format_slot(bad, DumpFormat::Text),
            "       9  (damaged: entry lies outside the data area; entry 0x0000000900001388)");
}

TEST(ChannelFormat, SummaryLines) {
  ChannelTally t;
  t.records = 3;
  t.claimed = 5;
  t.unpublished = 1;
  t.damaged = 1;
  EXPECT_EQ(format_tally(t, DumpFormat::Json),
            R"({"records":3,"claimed":5,"unpublished":1,"damaged":1,"overflow":false})");
  EXPECT_EQ(format_tally(t, DumpFormat::Text), "records 3, claimed 5, unpublished 1, damaged 1, overflow no");
  ChannelTally o;
  o.records = 2;
  o.overflow = true;
  EXPECT_EQ(format_tally(o, DumpFormat::Json),
            R"({"records":2,"claimed":null,"unpublished":null,"damaged":0,"overflow":true})");
  EXPECT_EQ(format_tally(o, DumpFormat::Text),
            "records 2, claimed unknown, unpublished unknown, damaged 0, "
            "overflow yes (records were lost or could not be recorded)");
}

// With the process table a record's line names its process, and nothing
// else of the line changes; the tree follows, indented under parents.
TEST(ChannelFormat, RecordLinesWithTheirProcessAndTheTree) {
  const std::string path("C\0:\0\\\0a\0", 8);
  ProcessTable t;
  t.processes.resize(3);
  t.processes[0] = {0, 100, 1, NO_PROCESS, {1, 2}, 64, u"C:\\w\\cmd.exe", u"cmd /c x", false, false,
                    133'000'000'000'123'456ull, 133'000'000'012'500'000ull, 3};
  t.processes[1] = {1, 101, 100, 0, {}, 32, u"C:\\w\\a.exe", u"a", false, false, 133'000'000'000'200'000ull,
                    std::nullopt, std::nullopt};
  t.processes[2] = {2, 102, 100, 0, {}, 64, u"", u"", true, true, 133'000'000'000'300'000ull,
                    133'000'000'000'300'000ull, 0};
  t.roots = {0};
  t.slot_owner = {2, NO_PROCESS};
  t.losses.unowned_slots = 1;
  t.losses.unreadable_owners = 2;
  EXPECT_EQ(format_slot(record_slot(0, 0, path), DumpFormat::Json, &t),
            R"({"slot":0,"mode":"Read","path":"C:\\a","process":2})");
  EXPECT_EQ(format_slot(record_slot(1, 0, path), DumpFormat::Json, &t),
            R"({"slot":1,"mode":"Read","path":"C:\\a","process":null})");
  EXPECT_EQ(format_slot(record_slot(0, 0, path), DumpFormat::Text, &t), "       0  p2 Read         C:\\a");
  EXPECT_EQ(format_slot(record_slot(1, 0, path), DumpFormat::Text, &t), "       1  p? Read         C:\\a");

  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  print_processes(t, DumpFormat::Text, out);
  print_processes(t, DumpFormat::Json, out);
  std::fclose(out);
  EXPECT_EQ(std::string(text, size),
            "[0] pid 100, 64-bit, 1.238 s, exit 3: C:\\w\\cmd.exe | cmd /c x\n"
            "  [1] pid 101, 32-bit, exit unknown: C:\\w\\a.exe | a\n"
            "  [2] pid 102, 64-bit, 0.000 s, exit 0: (image path not kept: the table was full) | "
            "(command line not kept: the table was full)\n"
            "processes 3, unwritten 0, without an entry 0, strings cut no, records without a process 1, damaged 0, "
            "unreadable entries 0, unreadable owners 2\n"
            R"({"process":0,"pid":100,"parent":null,"parent_pid":1,"bits":64,"image":"C:\\w\\cmd.exe","command_line":"cmd /c x","start":"2022-06-18T04:26:40.0123456Z","end":"2022-06-18T04:26:41.2500000Z","exit_code":3})" "\n"
            R"({"process":1,"pid":101,"parent":0,"parent_pid":100,"bits":32,"image":"C:\\w\\a.exe","command_line":"a","start":"2022-06-18T04:26:40.0200000Z","end":null,"exit_code":null})" "\n"
            R"({"process":2,"pid":102,"parent":0,"parent_pid":100,"bits":64,"image":"","command_line":"","start":"2022-06-18T04:26:40.0300000Z","end":"2022-06-18T04:26:40.0300000Z","exit_code":0})" "\n"
            R"({"processes":3,"unwritten":0,"no_entry":0,"strings_cut":false,"unowned_slots":1,"damaged":0,)"
            R"("unreadable_entries":0,"unreadable_owners":2})" "\n");
  std::free(text);
}

TEST(ChannelFormat, FileTimes) {
  EXPECT_EQ(format_filetime(0), "1601-01-01T00:00:00.0000000Z");
  EXPECT_EQ(format_filetime(116'444'736'000'000'000ull), "1970-01-01T00:00:00.0000000Z");
  EXPECT_EQ(format_filetime(126'000'000'000'000'000ull + 864'000'000'000ull * 59), "2000-06-10T08:00:00.0000000Z");
  EXPECT_EQ(format_filetime(133'000'000'000'123'456ull), "2022-06-18T04:26:40.0123456Z");
}

}  // namespace
}  // namespace quarn::runner
