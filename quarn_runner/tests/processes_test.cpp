#include <gtest/gtest.h>

#include <string>

#include "quarn_runner/processes.h"
#include "quarn_shared/ipc/process_table.h"
#include "support/crafted_channel.h"

namespace quarn::runner {
namespace {

using test_support::ZeroRegion;
using test_support::plain_copy;
using test_support::plain_publish;

// A table and a channel in memory, written as the DLL writes them.
struct Task {
  Task() : table(geometry.file_size()), channel(test_support::channel_size(1 << 16)) {
    encode_table_header(table.data(), geometry);
    writer = ProcessTableWriter::from_region(table.data(), table.size());
    EXPECT_EQ(ChannelWriter::from_region(channel.data(), channel.size(), records), RegionCheck::Ok);
  }
  // Adds a process (started at `start`) and returns its entry's owners.
  SlotOwners process(std::uint32_t pid, std::uint32_t parent, std::uint64_t start, std::u16string image) {
    const std::u16string command = image + u" /c";
    ProcessFacts f{pid, parent, 64, start, image.data(), std::uint32_t(2 * image.size()), command.data(),
                   std::uint32_t(2 * command.size())};
    const auto index = writer->add_process(f, plain_copy, plain_publish);
    EXPECT_TRUE(index);
    return writer->owners(*index);
  }
  void record(const SlotOwners* owners, const char16_t* path) {
    ChannelWriter w = records;
    w.owners = owners;
    w.append_record(AccessMode::Read, path, std::char_traits<char16_t>::length(path));
  }
  ProcessTable read(std::span<const ProcessExit> exits = {}) {
    auto reader = std::get<ChannelReader>(ChannelReader::over({channel.data(), channel.size()}));
    auto t = read_process_table({table.data(), table.size()}, reader, exits);
    EXPECT_EQ(t.index(), 0u);
    return std::get<ProcessTable>(std::move(t));
  }

  TableGeometry geometry{8, 1024, 64};
  ZeroRegion table;
  ZeroRegion channel;
  std::optional<ProcessTableWriter> writer;
  ChannelWriter records;
};

TEST(ProcessTableReader, GivesTheTreeTheOwnersAndTheExits) {
  Task task;
  const SlotOwners cmd = task.process(100, 1, 10, u"C:\\w\\cmd.exe");
  const SlotOwners late = task.process(102, 100, 30, u"C:\\w\\b.exe");
  const SlotOwners early = task.process(101, 100, 20, u"C:\\w\\a.exe");
  task.record(&cmd, u"C:\\x");
  task.record(&early, u"C:\\y");
  task.record(&late, u"C:\\z");
  task.record(&cmd, u"C:\\x2");
  const ProcessExit exits[] = {{101, 3, 25}, {102, 0, 0}, {999, 1, 1}};
  ASSERT_TRUE(task.writer->end_process(1, 40, std::nullopt, plain_copy));

  const ProcessTable t = task.read(exits);
  ASSERT_EQ(t.processes.size(), 3u);
  EXPECT_EQ(t.roots, std::vector<std::uint32_t>{0});
  EXPECT_EQ(t.processes[0].image, u"C:\\w\\cmd.exe");
  EXPECT_EQ(t.processes[0].command_line, u"C:\\w\\cmd.exe /c");
  EXPECT_EQ(t.processes[0].parent, NO_PROCESS);
  // Children in the order they started, not the order of their entries.
  EXPECT_EQ(t.processes[0].children, (std::vector<std::uint32_t>{2, 1}));
  EXPECT_EQ(t.processes[1].parent, 0u);
  EXPECT_EQ(t.processes[2].exit_code, 3u);
  EXPECT_EQ(t.processes[2].end, 25u);
  EXPECT_EQ(t.processes[1].exit_code, 0u);
  EXPECT_EQ(t.processes[1].end, 40u);  // its own end beats the runner's unknown one
  EXPECT_FALSE(t.processes[0].exit_code);
  EXPECT_EQ(t.slot_owner, (std::vector<std::uint32_t>{0, 2, 1, 0}));
  EXPECT_FALSE(t.losses.any());
}

// What the table could not say is counted: records without an owner, an
// entry that was claimed and never written, processes past a full table.
TEST(ProcessTableReader, CountsEveryLoss) {
  Task task;
  const SlotOwners a = task.process(100, 1, 10, u"a.exe");
  task.record(&a, u"C:\\x");
  task.record(nullptr, u"C:\\y");
  // A writer that claimed the next entry and stopped before publishing it.
  store_u32_le(task.table.data() + TABLE_PROCESS_COUNT_OFFSET, 2);
  ProcessTable t = task.read();
  EXPECT_EQ(t.losses.unowned_slots, 1u);
  EXPECT_EQ(t.losses.unwritten, 1u);
  EXPECT_EQ(t.slot_owner, (std::vector<std::uint32_t>{0, NO_PROCESS}));

  store_u32_le(task.table.data() + TABLE_PROCESS_COUNT_OFFSET, 11);  // 3 past the 8 entries
  store_u32_le(task.table.data() + TABLE_LOSSES_OFFSET, TABLE_LOST_FULL | TABLE_LOST_STRINGS);
  t = task.read();
  EXPECT_EQ(t.losses.no_entry, 3u);
  EXPECT_EQ(t.losses.unwritten, 7u);
  EXPECT_TRUE(t.losses.strings_cut);
}

TEST(ProcessTableReader, RefusesBytesThatAreNoTable) {
  Task task;
  store_u32_le(task.table.data() + TABLE_VERSION_OFFSET, 2);
  auto reader = std::get<ChannelReader>(ChannelReader::over({task.channel.data(), task.channel.size()}));
  const auto t = read_process_table({task.table.data(), task.table.size()}, reader);
  ASSERT_EQ(t.index(), 1u);
  EXPECT_EQ(std::get<std::string>(t), "not a process table of version 1");
}

}  // namespace
}  // namespace quarn::runner
