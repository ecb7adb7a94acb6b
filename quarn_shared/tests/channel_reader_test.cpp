/*
 * Builds channel regions by hand, byte by byte, and checks what the reader makes of them. Each
 * walk test starts from a zeroed region, writes records into the data area, packs each offset and
 * size into an index entry, then sets the header's record count and, where it matters, the byte
 * cursor. The reader walks index slots rather than data bytes, so a test can leave gaps, reverse
 * the data order or damage one entry without disturbing its neighbours.
 */
#include <gtest/gtest.h>

#include <vector>

#include "quarn_shared/ipc/channel_reader.h"
#include "support/crafted_channel.h"

namespace quarn {
namespace {

using test_support::ZeroRegion;

// The span doesn't own the bytes, so the region must outlive it.
std::span<const std::byte> whole(const ZeroRegion& r) { return {r.data(), std::size_t(r.size())}; }

// When the region is refused, the reader's message is recorded first. std::get then throws, which
// ends the test instead of letting it go on without a reader.
ChannelReader reader_over(const ZeroRegion& r) {
  auto v = ChannelReader::over(whole(r));
  if (auto* e = std::get_if<std::string>(&v)) ADD_FAILURE() << *e;
  return std::get<ChannelReader>(v);
}

// Slots come back in the order the walk visits them, and the walk's totals go out through tally.
std::vector<ChannelSlot> walk_all(const ChannelReader& reader, ChannelTally& tally) {
  std::vector<ChannelSlot> seen;
  tally = reader.walk([&](const ChannelSlot& s) { seen.push_back(s); });
  return seen;
}

TEST(ChannelReader, SlotOrderIsClaimOrderAndZeroSlotsAreUnpublished) {
  ZeroRegion r(test_support::channel_size(4096));
  std::byte* p = r.data();
  // Three slots claimed; slot 1 was never published; slot 2 points before slot 0.
  const std::uint32_t a = test_support::put_record(p, 40, AccessMode::Write, u"C:\\late");
  const std::uint32_t b = test_support::put_record(p, 0, AccessMode::ReadDir, u"");
  test_support::put_index_entry(p, 0, make_index_entry(40, a));
  // Offset 0 is a valid place for a record: the entry still holds the size b = 9, so it isn't zero
  // and can't be mistaken for an unpublished slot.
  test_support::put_index_entry(p, 2, make_index_entry(0, b));
  // The count of 3 is what makes the zero entry in slot 1 a claimed slot that must be reported.
  test_support::put_record_count(p, 3);
  test_support::put_byte_cursor(p, 40 + a + 30);  // space claimed and not used

  ChannelTally t;
  const auto seen = walk_all(reader_over(r), t);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].state, SlotState::Record);
  EXPECT_EQ(seen[0].mode, 1);
  EXPECT_EQ(seen[0].path(), u"C:\\late");
  EXPECT_EQ(seen[1].state, SlotState::Unpublished);
  EXPECT_EQ(seen[2].state, SlotState::Record);
  EXPECT_EQ(seen[2].offset(), 0u);
  EXPECT_EQ(seen[2].path(), u"");
  EXPECT_EQ(t.records, 2u);
  EXPECT_EQ(t.claimed, 3u);
  EXPECT_EQ(t.unpublished, 1u);
  EXPECT_EQ(t.damaged, 0u);
  EXPECT_FALSE(t.overflow);
}

TEST(ChannelReader, OverflowKeepsPublishedRecordsAndLosesTheCount) {
  ZeroRegion r(test_support::channel_size(4096));
  std::byte* p = r.data();
  std::uint32_t at = 0;
  for (int i = 0; i < 3; ++i) {
    if (i == 1) {  // slot 1 claimed but its writer stopped
      // The skipped writer still used up 11 bytes (9 plus one 2-byte unit), so slot 2's record
      // lies at 22 and the loop ends with at = 33.
      at += 11;
      continue;
    }
    const std::uint32_t n = test_support::put_record(p, at, AccessMode::Read, u"x");
    test_support::put_index_entry(p, std::uint64_t(i), make_index_entry(at, n));
    at += n;
  }
  test_support::put_record_count(p, OVERFLOW_FLAG + 4);
  test_support::put_byte_cursor(p, at + 5000);  // a failed claim beyond the capacity
  const ChannelReader reader = reader_over(r);
  EXPECT_TRUE(reader.overflowed());
  // With the count lost, the bound is the number of smallest records, 9 bytes each, that fit. The
  // cursor of 5033 is cut to the capacity first, giving 4096 / 9 = 455 slots.
  EXPECT_EQ(reader.slots_to_walk(), 4096u / 9);
  ChannelTally t;
  const auto seen = walk_all(reader, t);
  ASSERT_EQ(seen.size(), 2u);  // zero slots are not reported: they may never have been claimed
  EXPECT_EQ(seen[0].slot, 0u);
  EXPECT_EQ(seen[1].slot, 2u);
  EXPECT_EQ(t.records, 2u);
  EXPECT_TRUE(t.overflow);
  // Both totals depend on the exact count, so after an overflow they are absent rather than zero.
  EXPECT_FALSE(t.claimed.has_value());
  EXPECT_FALSE(t.unpublished.has_value());
}

TEST(ChannelReader, OverflowWalkIsBoundedByTheBytesClaimed) {
  ZeroRegion r(test_support::channel_size(0));
  test_support::put_record_count(r.data(), OVERFLOW_FLAG);
  test_support::put_byte_cursor(r.data(), 9);
  // The cursor alone would allow 9 / 9 = 1 slot, but the capacity of 0 is the smaller limit.
  EXPECT_EQ(reader_over(r).slots_to_walk(), 0u);
}

struct DamageCase {
  const char* what;
  std::uint64_t entry;
  std::uint8_t mode;
  std::uint64_t path_len;  // written at entry's offset
};

TEST(ChannelReader, DamagedEntriesAreReportedNotTrusted) {
  constexpr std::uint32_t CAP = 256;
  // Apart from the tested fault, a case is kept plausible where it can be. A record's size must
  // equal 9 plus its path length: 17 goes with 8, and 0x20 with 0x17. In the wrapping case
  // 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, which would look in range. The odd length 3 does match
  // size 12, so only its oddness can be at fault.
  const DamageCase cases[] = {
      {"offset outside the data area", make_index_entry(300, 9), 0, 0},
      {"record running past the data area", make_index_entry(250, 17), 0, 8},
      {"offset + size wraps 32 bits", make_index_entry(0xFFFFFFF0, 0x20), 0, 0x17},
      {"size below a record", make_index_entry(0, 5), 0, 0},
      {"path length larger than the size", make_index_entry(0, 17), 0, 10},
      {"path length smaller than the size", make_index_entry(0, 17), 0, 6},
      {"huge path length", make_index_entry(0, 17), 0, ~0ull},
      {"odd path length", make_index_entry(0, 12), 0, 3},
      {"unknown mode", make_index_entry(0, 9), 6, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZeroRegion r(test_support::channel_size(CAP));
    std::byte* p = r.data();
    const std::uint32_t off = index_entry_offset(c.entry);
    // The mode and length are written only if those 9 bytes fit. At offset 250 they would end at
    // 259, past the 256-byte data area, so that case and the larger offsets rest on the index
    // entry alone.
    if (off + 9ull <= CAP) {
      p[DATA_AREA_OFFSET + off] = std::byte{c.mode};
      test_support::put_u64(p, DATA_AREA_OFFSET + off + 1, c.path_len);
    }
    test_support::put_index_entry(p, 0, c.entry);
    // A good record after it is still read.
    const std::uint32_t n = test_support::put_record(p, 100, AccessMode::Read, u"ok");
    test_support::put_index_entry(p, 1, make_index_entry(100, n));
    test_support::put_record_count(p, 2);
    ChannelTally t;
    const auto seen = walk_all(reader_over(r), t);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].state, SlotState::Damaged);
    EXPECT_FALSE(seen[0].damage.empty());
    // A damaged slot must expose no path bytes, whatever length the record claims.
    EXPECT_TRUE(seen[0].path_bytes.empty());
    EXPECT_EQ(seen[1].state, SlotState::Record);
    EXPECT_EQ(seen[1].path(), u"ok");
    EXPECT_EQ(t.records, 1u);
    EXPECT_EQ(t.damaged, 1u);
  }
}

// The end bound is inclusive: a record may finish on the last byte of the data area.
TEST(ChannelReader, RecordEndingExactlyAtCapacityIsIntact) {
  ZeroRegion r(test_support::channel_size(20));
  const std::uint32_t n = test_support::put_record(r.data(), 7, AccessMode::CreateDir, u"ab");
  ASSERT_EQ(n, 13u);
  test_support::put_index_entry(r.data(), 0, make_index_entry(7, n));  // 7 + 13 == 20
  test_support::put_record_count(r.data(), 1);
  ChannelTally t;
  const auto seen = walk_all(reader_over(r), t);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].state, SlotState::Record);
  EXPECT_EQ(seen[0].path(), u"ab");
}

TEST(ChannelReader, NotAChannel) {
  // The region is larger than the maximum so that the slice of MAX_CHANNEL_SIZE + 1 bytes still
  // lies inside it.
  ZeroRegion r(MAX_CHANNEL_SIZE + 16);
  const std::span<const std::byte> all = whole(r);
  EXPECT_TRUE(std::holds_alternative<std::string>(ChannelReader::over(all.first(MIN_CHANNEL_SIZE - 1))));
  EXPECT_TRUE(std::holds_alternative<std::string>(ChannelReader::over(all.first(MAX_CHANNEL_SIZE + 1))));
  // This slice has an acceptable length, so its start 4 bytes into the region is what gets it
  // refused.
  EXPECT_TRUE(std::holds_alternative<std::string>(ChannelReader::over(all.subspan(4, MIN_CHANNEL_SIZE))));
  EXPECT_TRUE(std::holds_alternative<ChannelReader>(ChannelReader::over(all.first(MAX_CHANNEL_SIZE))));
  // A count beyond the index without the flag is no state a writer leaves.
  test_support::put_record_count(r.data(), MAX_RECORDS + 1);
  const auto v = ChannelReader::over(all.first(MIN_CHANNEL_SIZE));
  ASSERT_TRUE(std::holds_alternative<std::string>(v));
  EXPECT_NE(std::get<std::string>(v).find("exceeds the index"), std::string::npos);
}

}  // namespace
}  // namespace quarn
