// A channel whose view cannot be read in places, as a page of a sparse file
// that a full disk could not provide (or an in-page error) leaves it: pages
// of the region are made inaccessible, so that every read of them faults,
// and the reader must say so and read the rest.
#include <gtest/gtest.h>

#include <vector>

#include "quarn_shared/ipc/channel_reader.h"
#include "support/crafted_channel.h"

namespace quarn {
namespace {

using test_support::PAGE;
using test_support::ZeroRegion;
using test_support::make_unreadable;

TEST(ReaderFaults, UnreadablePagesAreDamagedAndTheRestIsRead) {
  ZeroRegion r(test_support::channel_size(4 * PAGE));
  std::byte* p = r.data();
  // Slots 0 and 1 on the index's first page; slot 600 on its second page,
  // which cannot be read; slot 1100 on its third page, whose record lies in
  // a data page that cannot be read; slot 1101 in a readable one.
  const std::uint32_t a = test_support::put_record(p, 0, AccessMode::Read, u"C:\\a");
  const std::uint32_t b = test_support::put_record(p, 100, AccessMode::Write, u"C:\\b");
  const std::uint32_t c = test_support::put_record(p, PAGE + 16, AccessMode::Read, u"C:\\in-a-lost-page");
  const std::uint32_t d = test_support::put_record(p, 2 * PAGE + 16, AccessMode::Read, u"C:\\d");
  test_support::put_index_entry(p, 0, make_index_entry(0, a));
  test_support::put_index_entry(p, 1, make_index_entry(100, b));
  test_support::put_index_entry(p, 600, make_index_entry(200, a));
  test_support::put_index_entry(p, 1100, make_index_entry(std::uint32_t(PAGE + 16), c));
  test_support::put_index_entry(p, 1101, make_index_entry(std::uint32_t(2 * PAGE + 16), d));
  test_support::put_record_count(p, 1102);
  test_support::put_byte_cursor(p, 3 * PAGE);
  // Index page 1 holds slots 510 to 1021; data page 1 is the second of the
  // data area, which begins at DATA_AREA_OFFSET (not page-aligned: its page
  // 1 is the file's page that holds DATA_AREA_OFFSET + PAGE + 16).
  make_unreadable(p + PAGE, PAGE);
  const std::uint64_t lost_data = ((DATA_AREA_OFFSET + PAGE + 16) / PAGE) * PAGE;
  make_unreadable(p + lost_data, PAGE);

  auto made = ChannelReader::over({p, std::size_t(r.size())}, "disk full");
  ASSERT_TRUE(std::holds_alternative<ChannelReader>(made)) << std::get<std::string>(made);
  const auto& reader = std::get<ChannelReader>(made);
  std::vector<ChannelSlot> seen;
  const ChannelTally t = reader.walk([&](const ChannelSlot& s) {
    if (s.state != SlotState::Unpublished) seen.push_back(s);
  });
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].path(), u"C:\\a");
  EXPECT_EQ(seen[1].path(), u"C:\\b");
  // The whole unreadable page of the index, as one entry.
  EXPECT_EQ(seen[2].state, SlotState::Damaged);
  EXPECT_EQ(seen[2].slot, 510u);
  EXPECT_EQ(seen[2].last_slot, 1021u);
  EXPECT_TRUE(seen[2].index_unreadable);
  EXPECT_EQ(seen[2].damage, "the channel file could not be read at offset 4096: disk full");
  EXPECT_EQ(seen[3].state, SlotState::Damaged);
  EXPECT_EQ(seen[3].slot, 1100u);
  EXPECT_FALSE(seen[3].index_unreadable);
  EXPECT_EQ(seen[3].damage,
            "the channel file could not be read at offset " + std::to_string(DATA_AREA_OFFSET + PAGE + 16) + ": disk full");
  EXPECT_EQ(seen[4].path(), u"C:\\d");
  EXPECT_EQ(t.records, 3u);
  EXPECT_EQ(t.damaged, 512u + 1u);
  EXPECT_EQ(t.claimed, 1102u);
  // The slots after the stretch are read one by one again.
  EXPECT_EQ(reader.next(1022).state, SlotState::Unpublished);
  EXPECT_EQ(reader.next(600).last_slot, 1021u);
}

TEST(ReaderFaults, AStretchRunsOverConsecutivePagesToTheEndOfTheWalk) {
  ZeroRegion r(test_support::channel_size(PAGE));
  std::byte* p = r.data();
  test_support::put_record_count(p, 3000);
  make_unreadable(p + PAGE, 3 * PAGE);  // slots 510 to 2045
  make_unreadable(p + 5 * PAGE, 2 * PAGE);  // slots 2558 to the end of the walk
  const auto reader = std::get<ChannelReader>(ChannelReader::over({p, std::size_t(r.size())}));
  std::vector<ChannelSlot> seen;
  const ChannelTally t = reader.walk([&](const ChannelSlot& s) {
    if (s.state == SlotState::Damaged) seen.push_back(s);
  });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].slot, 510u);
  EXPECT_EQ(seen[0].last_slot, 2045u);
  EXPECT_EQ(seen[1].slot, 2558u);
  EXPECT_EQ(seen[1].last_slot, 2999u);
  EXPECT_EQ(seen[0].damage, "the channel file could not be read at offset 4096: its page could not be paged in");
  EXPECT_EQ(t.damaged, (2045u - 510u + 1u) + (2999u - 2558u + 1u));
  EXPECT_EQ(t.unpublished, 3000u - t.damaged);
}

TEST(ReaderFaults, AnUnreadableHeaderIsNoChannel) {
  ZeroRegion r(test_support::channel_size(PAGE));
  make_unreadable(r.data(), PAGE);
  const auto made = ChannelReader::over({r.data(), std::size_t(r.size())}, "disk full");
  ASSERT_TRUE(std::holds_alternative<std::string>(made));
  EXPECT_EQ(std::get<std::string>(made), "the channel file could not be read at offset 0: disk full");
}

}  // namespace
}  // namespace quarn
