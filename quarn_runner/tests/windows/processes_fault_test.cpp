// The process table's reader over a table whose file cannot be read in
// places, as a page of a sparse file that a full disk could not provide (or
// an in-page error) leaves it: pages are made inaccessible, so that every
// read of them faults; the reader must count what it lost and read the rest.
#include <gtest/gtest.h>

#include <string>

#include "quarn_runner/processes.h"
#include "quarn_shared/ipc/process_table.h"
#include "support/crafted_channel.h"

namespace quarn::runner {
namespace {

using test_support::PAGE;
using test_support::ZeroRegion;
using test_support::make_unreadable;

// 128 entries (64 to 8256: entry 63 begins the file's second page), 4 KiB of
// strings, then the owners of 2048 slots from 12352 (the file's page 4 holds
// slots 504 to 1015).
const TableGeometry GEOMETRY{128, 4096, 2048};

struct Task {
  Task() : table(GEOMETRY.file_size()), channel(test_support::channel_size(1 << 17)) {
    encode_table_header(table.data(), GEOMETRY);
    writer = ProcessTableWriter::from_region(table.data(), table.size());
    EXPECT_EQ(ChannelWriter::from_region(channel.data(), channel.size(), writer_of_records), RegionCheck::Ok);
  }
  SlotOwners process(std::uint32_t pid) {
    const std::u16string image = u"C:\\w\\p" + std::u16string(1, char16_t(u'0' + pid % 10)) + u".exe";
    ProcessFacts f{pid, 1, 64, pid, image.data(), std::uint32_t(2 * image.size()), image.data(),
                   std::uint32_t(2 * image.size())};
    const auto index = writer->add_process(f, test_support::plain_copy, test_support::plain_publish);
    EXPECT_TRUE(index);
    return writer->owners(*index);
  }
  void record(const SlotOwners& owners, int count) {
    ChannelWriter w = writer_of_records;
    w.owners = &owners;
    for (int i = 0; i < count; ++i) w.append_record(AccessMode::Read, u"C:\\x", 4);
  }
  std::variant<ProcessTable, std::string> read() {
    auto reader = std::get<ChannelReader>(ChannelReader::over({channel.data(), channel.size()}));
    return read_process_table({table.data(), table.size()}, reader);
  }

  ZeroRegion table;
  ZeroRegion channel;
  std::optional<ProcessTableWriter> writer;
  ChannelWriter writer_of_records;
};

TEST(ProcessTableReaderFaults, UnreadableEntriesAndOwnersAreLossesAndTheRestIsRead) {
  Task task;
  SlotOwners first{};
  for (std::uint32_t pid = 100; pid < 164; ++pid) {  // entries 0 to 63
    const SlotOwners o = task.process(pid);
    if (pid == 100) first = o;
  }
  task.record(first, 600);  // slots 0 to 599
  make_unreadable(task.table.data() + PAGE, PAGE);      // entry 63
  make_unreadable(task.table.data() + 4 * PAGE, PAGE);  // the owners of slots 504 to 1015

  const auto read = task.read();
  ASSERT_EQ(read.index(), 0u) << std::get<std::string>(read);
  const ProcessTable& t = std::get<ProcessTable>(read);
  ASSERT_EQ(t.processes.size(), 63u);
  EXPECT_EQ(t.processes[0].pid, 100u);
  EXPECT_EQ(t.processes[0].image, u"C:\\w\\p0.exe");
  EXPECT_EQ(t.processes[62].pid, 162u);
  EXPECT_EQ(t.losses.unreadable_entries, 1u);
  EXPECT_EQ(t.losses.unreadable_owners, 600u - 504u);
  EXPECT_EQ(t.losses.unowned_slots, 600u - 504u);
  EXPECT_EQ(t.losses.unwritten, 0u);
  EXPECT_TRUE(t.losses.any());
  EXPECT_EQ(t.owner_of(503), 0u);
  EXPECT_EQ(t.owner_of(504), NO_PROCESS);
  EXPECT_EQ(t.owner_of(599), NO_PROCESS);
}

TEST(ProcessTableReaderFaults, AnUnreadableStringKeepsTheProcessWithoutIt) {
  Task task;
  task.process(100);
  // The strings begin at 8256, on the file's third page.
  make_unreadable(task.table.data() + 2 * PAGE, PAGE);
  const auto read = task.read();
  ASSERT_EQ(read.index(), 0u) << std::get<std::string>(read);
  const ProcessTable& t = std::get<ProcessTable>(read);
  ASSERT_EQ(t.processes.size(), 1u);
  EXPECT_EQ(t.processes[0].pid, 100u);
  EXPECT_TRUE(t.processes[0].image.empty());
  EXPECT_EQ(t.losses.unreadable_entries, 1u);
}

TEST(ProcessTableReaderFaults, AnUnreadableHeaderIsNoTable) {
  Task task;
  make_unreadable(task.table.data(), PAGE);
  const auto read = task.read();
  ASSERT_EQ(read.index(), 1u);
  EXPECT_EQ(std::get<std::string>(read), "the process table file could not be read at offset 0");
}

}  // namespace
}  // namespace quarn::runner
