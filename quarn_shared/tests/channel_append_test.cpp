#include <gtest/gtest.h>

#include <memory>

#include "quarn_shared/ipc/channel.h"
#include "support/crafted_channel.h"

namespace quarn {
namespace {

using test_support::ZeroRegion;

constexpr std::uint64_t FLAGGED = OVERFLOW_FLAG;

// Every append case holds for both ways of reaching the region: one view of
// the whole (a 64-bit process) and windows of 64 KiB that overlap by 64 KiB
// (a 32-bit process, at a small stride so that the cases cross windows).
enum class Way { WholeView, Windows };

class ChannelAppend : public ::testing::TestWithParam<Way> {
 protected:
  ChannelWriter writer_over(const ZeroRegion& r) {
    if (GetParam() == Way::Windows) {
      windows_ = std::make_unique<test_support::RegionWindows>(r);
      return windows_->writer();
    }
    ChannelWriter w;
    EXPECT_EQ(ChannelWriter::from_region(r.data(), r.size(), w), RegionCheck::Ok);
    return w;
  }
  std::unique_ptr<test_support::RegionWindows> windows_;
};

INSTANTIATE_TEST_SUITE_P(Ways, ChannelAppend, ::testing::Values(Way::WholeView, Way::Windows),
                         [](const auto& info) { return info.param == Way::Windows ? "Windows" : "WholeView"; });

// Appends a 9-byte record (empty path) and reports whether it was published.
void append_empty(const ChannelWriter& w) { w.append_record(AccessMode::ReadDir, nullptr, 0); }

TEST_P(ChannelAppend, EntryEndingExactlyAtCapacityFitsAndTheNextOverflows) {
  ZeroRegion r(test_support::channel_size(100));
  const ChannelWriter w = writer_over(r);
  test_support::put_byte_cursor(r.data(), 91);
  append_empty(w);
  EXPECT_EQ(test_support::index_entry(r.data(), 0), 91u | (9ull << 32));
  EXPECT_EQ(test_support::record_count(r.data()), 1u);
  EXPECT_EQ(std::to_integer<int>(r.data()[DATA_AREA_OFFSET + 91]), 3);
  append_empty(w);
  EXPECT_EQ(test_support::record_count(r.data()), FLAGGED);
  EXPECT_EQ(test_support::byte_cursor(r.data()), 109u);
  EXPECT_EQ(test_support::index_entry(r.data(), 1), 0u);
}

TEST_P(ChannelAppend, CapacityZeroOverflowsOnTheFirstAppend) {
  ZeroRegion r(test_support::channel_size(0));
  const ChannelWriter w = writer_over(r);
  EXPECT_EQ(w.capacity, 0u);
  append_empty(w);
  EXPECT_EQ(test_support::record_count(r.data()), FLAGGED);
  EXPECT_EQ(test_support::index_entry(r.data(), 0), 0u);
}

TEST_P(ChannelAppend, LastIndexSlotIsUsableAndTheOneAfterOverflows) {
  ZeroRegion r(test_support::channel_size(64));
  const ChannelWriter w = writer_over(r);
  test_support::put_record_count(r.data(), MAX_RECORDS - 1);
  const char16_t p[] = u"C:\\a";
  w.append_record(AccessMode::Write, p, 4);
  EXPECT_EQ(test_support::index_entry(r.data(), MAX_RECORDS - 1), 0ull | (17ull << 32));
  EXPECT_EQ(test_support::record_count(r.data()), MAX_RECORDS);
  w.append_record(AccessMode::Write, p, 4);
  EXPECT_EQ(test_support::record_count(r.data()), FLAGGED);
}

struct LimitCase {
  const char* what;
  std::uint64_t cursor;
  std::uint64_t size;
  bool fits;
};

TEST_P(ChannelAppend, SizesAtTheThirtyTwoBitLimit) {
  // A data area of 0xFFFFFFFF bytes; only the pages touched are backed.
  ZeroRegion r(MAX_CHANNEL_SIZE);
  const ChannelWriter w = writer_over(r);
  ASSERT_EQ(w.capacity, 0xFFFFFFFFu);
  const LimitCase cases[] = {
      {"a size of 2^32", 0, 1ull << 32, false},
      {"the largest entry, ending at capacity", 0, 0xFFFFFFFF, true},
      {"a sum that carries out of 32 bits", 0xFFFFFFF8, 9, false},
      {"an offset beyond 32 bits", 1ull << 32, 9, false},
      {"an entry ending at capacity", 0xFFFFFFFF - 9, 9, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::put_record_count(r.data(), 0);
    test_support::put_byte_cursor(r.data(), c.cursor);
    test_support::put_index_entry(r.data(), 0, 0);
    std::uint64_t filled = 0;
    // The fill only marks the first and last byte: the range is what is checked.
    w.append(c.size, [&](std::byte* dst) {
      filled = c.size;
      dst[0] = std::byte{0xAB};
      dst[c.size - 1] = std::byte{0xCD};
    });
    if (c.fits) {
      EXPECT_EQ(filled, c.size);
      EXPECT_EQ(test_support::record_count(r.data()), 1u);
      EXPECT_EQ(test_support::index_entry(r.data(), 0), c.cursor | (c.size << 32));
    } else {
      EXPECT_EQ(filled, 0u);
      EXPECT_EQ(test_support::record_count(r.data()), FLAGGED);
      EXPECT_EQ(test_support::index_entry(r.data(), 0), 0u);
    }
    // A size that does not fit in 32 bits is refused before any space is claimed.
    const std::uint64_t claimed = c.size > 0xFFFFFFFF ? 0 : c.size;
    EXPECT_EQ(test_support::byte_cursor(r.data()), c.cursor + claimed);
  }
}

TEST_P(ChannelAppend, FlaggedWordStaysNegativeAndFailuresResetItExactly) {
  ZeroRegion r(test_support::channel_size(100));
  const ChannelWriter w = writer_over(r);
  test_support::put_record_count(r.data(), FLAGGED);
  append_empty(w);
  append_empty(w);
  // Later slots are negative: nothing written, the flag not stored again.
  EXPECT_EQ(test_support::record_count(r.data()), FLAGGED + 2);
  EXPECT_EQ(test_support::index_entry(r.data(), 0), 0u);
  EXPECT_EQ(std::to_integer<int>(r.data()[DATA_AREA_OFFSET]), 0);
  EXPECT_EQ(test_support::byte_cursor(r.data()), 18u);
  // A failure at the size check or the space check stores the whole word.
  w.append(1ull << 32, [](std::byte*) { ADD_FAILURE() << "filled"; });
  EXPECT_EQ(test_support::record_count(r.data()), FLAGGED);
  test_support::put_record_count(r.data(), FLAGGED + 7);
  test_support::put_byte_cursor(r.data(), 95);
  append_empty(w);
  EXPECT_EQ(test_support::record_count(r.data()), FLAGGED);
}

TEST_P(ChannelAppend, PathLengthsWhoseSizeWouldWrapSetTheFlag) {
  // An image-name length taken from a caller's attribute list can be any
  // 64-bit value; its record size must not wrap to a few bytes that fit.
  ZeroRegion r(test_support::channel_size(100));
  const ChannelWriter w = writer_over(r);
  // 9 + 2 * units would come to 7, 7 and 1 bytes.
  const std::uint64_t units_cases[] = {UINT64_MAX, UINT64_MAX / 2, UINT64_MAX / 2 - 3};
  for (const std::uint64_t units : units_cases) {
    SCOPED_TRACE(units);
    test_support::put_record_count(r.data(), 0);
    test_support::put_byte_cursor(r.data(), 0);
    EXPECT_GT(record_size(units), 0xFFFFFFFFull);
    w.append(record_size(units), [](std::byte*) { ADD_FAILURE() << "filled"; });
    EXPECT_EQ(test_support::record_count(r.data()), FLAGGED);
    EXPECT_EQ(test_support::byte_cursor(r.data()), 0u);
    EXPECT_EQ(test_support::index_entry(r.data(), 0), 0u);
  }
}

// A fill that cannot read its source leaves its slot unpublished and the
// channel open; one that cannot write the channel, or an index entry that
// cannot be stored, loses the record and so sets the flag.
TEST_P(ChannelAppend, FillAndPublishOutcomes) {
  struct Case {
    const char* what;
    FillResult fill;
    bool published;
    std::uint64_t count_after;
    std::uint64_t entry_after;
  } cases[] = {
      {"written", FillResult::Written, true, 1, 9ull << 32},
      {"source unreadable", FillResult::SourceUnreadable, true, 1, 0},
      {"channel fault in the fill", FillResult::ChannelFault, true, FLAGGED, 0},
      {"index entry not stored", FillResult::Written, false, FLAGGED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZeroRegion r(test_support::channel_size(100));
    const ChannelWriter w = writer_over(r);
    bool asked_to_publish = false;
    w.append(
        9, [&](std::byte*) { return c.fill; },
        [&](std::uint64_t* at, std::uint64_t entry) {
          asked_to_publish = true;
          if (c.published) *at = entry;
          return c.published;
        });
    EXPECT_EQ(asked_to_publish, c.fill == FillResult::Written);
    EXPECT_EQ(test_support::record_count(r.data()), c.count_after);
    EXPECT_EQ(test_support::index_entry(r.data(), 0), c.entry_after);
  }
}

TEST_P(ChannelAppend, SetOverflowStoresTheWholeWordAndStopsLaterRecords) {
  ZeroRegion r(test_support::channel_size(100));
  const ChannelWriter w = writer_over(r);
  append_empty(w);
  w.set_overflow();
  EXPECT_EQ(test_support::record_count(r.data()), FLAGGED);
  append_empty(w);
  EXPECT_EQ(test_support::index_entry(r.data(), 1), 0u);
  ChannelWriter{}.set_overflow();  // the no-channel writer has nothing to flag
}

TEST(ChannelAppendNoChannel, NoChannelWriterDoesNothing) {
  const ChannelWriter w;
  EXPECT_FALSE(w.is_open());
  w.append(9, [](std::byte*) { ADD_FAILURE() << "filled"; });
  w.append(1ull << 32, [](std::byte*) { ADD_FAILURE() << "filled"; });
}

TEST_P(ChannelAppend, RecordsArePackedBackToBackInClaimOrder) {
  ZeroRegion r(test_support::channel_size(100));
  const ChannelWriter w = writer_over(r);
  const char16_t a[] = u"C:\\a";
  w.append_record(AccessMode::Write, a, 4);
  w.append_record(AccessMode::Read, a, 1);
  EXPECT_EQ(test_support::index_entry(r.data(), 0), 0ull | (17ull << 32));
  EXPECT_EQ(test_support::index_entry(r.data(), 1), 17ull | (11ull << 32));
  EXPECT_EQ(test_support::byte_cursor(r.data()), 28u);
  const unsigned char expected[] = {1, 8, 0, 0, 0, 0, 0, 0, 0, 'C', 0, ':', 0, '\\', 0, 'a', 0,
                                    0, 2, 0, 0, 0, 0, 0, 0, 0, 'C', 0};
  for (std::size_t i = 0; i < sizeof expected; ++i)
    EXPECT_EQ(std::to_integer<unsigned>(r.data()[DATA_AREA_OFFSET + i]), expected[i]) << i;
}

struct RegionCase {
  const char* what;
  std::uint64_t size;
  std::uint64_t misalign;
  std::uint64_t count;
  RegionCheck expected;
};

TEST(ChannelRegion, SizeAlignmentAndFlagChecks) {
  ZeroRegion r(MAX_CHANNEL_SIZE + 16);
  const RegionCase cases[] = {
      {"one byte short", MIN_CHANNEL_SIZE - 1, 0, 0, RegionCheck::CannotHold},
      {"the smallest channel", MIN_CHANNEL_SIZE, 0, 0, RegionCheck::Ok},
      {"the largest channel", MAX_CHANNEL_SIZE, 0, 0, RegionCheck::Ok},
      {"a data area of 2^32 bytes", MAX_CHANNEL_SIZE + 1, 0, 0, RegionCheck::CannotHold},
      {"a view not 8-byte aligned", MIN_CHANNEL_SIZE, 4, 0, RegionCheck::CannotHold},
      {"already overflowed", MIN_CHANNEL_SIZE + 100, 0, FLAGGED, RegionCheck::Overflowed},
      {"overflowed with later appends", MIN_CHANNEL_SIZE + 100, 0, FLAGGED + 3, RegionCheck::Overflowed},
      {"records already there", MIN_CHANNEL_SIZE + 100, 0, 5, RegionCheck::Ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::byte* view = r.data() + c.misalign;
    test_support::put_record_count(view, c.count);
    ChannelWriter w;
    EXPECT_EQ(ChannelWriter::from_region(view, c.size, w), c.expected);
    EXPECT_EQ(w.is_open(), c.expected == RegionCheck::Ok);
    if (c.expected == RegionCheck::Ok) {
      EXPECT_EQ(w.capacity, c.size - DATA_AREA_OFFSET);
      EXPECT_EQ(w.index, view + 16);
      EXPECT_EQ(w.data, view + DATA_AREA_OFFSET);
      EXPECT_EQ(w.view_size, c.size);
    }
    // The checks never write to the region.
    EXPECT_EQ(test_support::record_count(view), c.count);
    test_support::put_record_count(view, 0);
  }
}

}  // namespace
}  // namespace quarn
