// The channel reached through windows (a 32-bit process's way): the same
// bytes as a whole view, only the windows that appends touch are mapped, and
// a view that cannot be had sets the overflow flag without harming anything.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quarn_shared/ipc/channel_file.h"
#include "quarn_shared/ipc/channel_open.h"
#include "quarn_shared/ipc/channel_reader.h"
#include "support/crafted_channel.h"

namespace quarn {
namespace {

constexpr WindowGeometry SMALL = {WINDOW_GRANULARITY, WINDOW_GRANULARITY};

// Path lengths that give records of 9 bytes up to past the windows' reach
// (40,000 units: an 80,009-byte record gets a view of its own).
const std::size_t LENGTHS[] = {0, 1, 7, 60, 300, 4000, 40000, 13, 32766, 2};

std::u16string path_of(std::size_t units, std::size_t i) {
  std::u16string p(units, u'a');
  for (std::size_t k = 0; k < units; ++k) p[k] = char16_t(u'a' + (i * 31 + k) % 26);
  return p;
}

// Appends the same records through `w`, from a header set near a window
// boundary of the index (slot 8190 is the first entry of the second 64 KiB)
// and of the data area.
std::uint64_t append_sequence(const ChannelWriter& w, int rounds) {
  test_support::put_record_count(w.header, 8180);
  test_support::put_byte_cursor(w.header, 3 * WINDOW_GRANULARITY - 0x30);
  std::uint64_t n = 0;
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < std::size(LENGTHS); ++i, ++n) {
      const std::u16string p = path_of(LENGTHS[i], n);
      w.append_record(AccessMode(n % ACCESS_MODE_COUNT), p.data(), p.size());
    }
  }
  return n;
}

TEST(ChannelWindows, AppendsThroughWindowsOfARealFileLeaveTheBytesOfAWholeView) {
  constexpr std::uint64_t CAPACITY = 8u << 20;
  test_support::TempDir dir;
  const auto path = dir / "channel";
  ASSERT_FALSE(create_channel_file(path, DATA_AREA_OFFSET + CAPACITY).has_value());
  const std::string bytes = test_support::payload_path_bytes(path);
  ChannelOpenResult opened =
      try_open_channel_windowed(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size(), SMALL);
  ASSERT_EQ(opened.kind, ChannelOpenResult::Kind::Open) << opened.message;
  ASSERT_NE(opened.writer.windows, nullptr);
  EXPECT_EQ(opened.writer.index, nullptr);
  EXPECT_EQ(opened.writer.data, nullptr);
  const std::uint64_t n = append_sequence(opened.writer, 5);

  test_support::ZeroRegion whole(DATA_AREA_OFFSET + CAPACITY);
  ChannelWriter reference;
  ASSERT_EQ(ChannelWriter::from_region(whole.data(), whole.size(), reference), RegionCheck::Ok);
  ASSERT_EQ(append_sequence(reference, 5), n);

  // Only what the appends reached: window 0 (header), the index's second
  // window, and the data's windows (about 1.1 MiB of records in 64 KiB).
  const std::uint64_t cursor = test_support::byte_cursor(whole.data());
  const std::size_t data_windows = std::size_t((3 * WINDOW_GRANULARITY + cursor) / WINDOW_GRANULARITY) - 1;
  EXPECT_LE(opened.writer.windows->mapped_windows(), 2 + data_windows);
  EXPECT_LT(opened.writer.windows->mapped_windows(), 40u);
  test_support::unmap_writer(opened.writer);

  auto mapped = map_channel_file(path);
  ASSERT_TRUE(std::holds_alternative<MappedFile>(mapped));
  const std::byte* file = std::get<MappedFile>(mapped).bytes().data();
  EXPECT_EQ(std::memcmp(file, whole.data(), 16), 0) << "header";
  EXPECT_EQ(std::memcmp(file + INDEX_OFFSET + 8 * 8180, whole.data() + INDEX_OFFSET + 8 * 8180, 8 * n), 0);
  EXPECT_EQ(std::memcmp(file + DATA_AREA_OFFSET, whole.data() + DATA_AREA_OFFSET, std::size_t(cursor)), 0);
  const ChannelReader reader = std::get<ChannelReader>(ChannelReader::over(std::get<MappedFile>(mapped).bytes()));
  const ChannelTally t = reader.walk([](const ChannelSlot&) {});
  EXPECT_FALSE(t.overflow);
  EXPECT_EQ(t.records, n);
  EXPECT_EQ(t.damaged, 0u);
}

struct RefusalCase {
  const char* what;
  std::function<bool(std::uint64_t offset, std::uint64_t length)> refuse;
};

TEST(ChannelWindows, AViewThatCannotBeMappedFlagsTheChannelAndHarmsNothing) {
  const RefusalCase cases[] = {
      {"a new window of the data area",
       [](std::uint64_t offset, std::uint64_t) { return offset >= DATA_AREA_OFFSET + 4 * WINDOW_GRANULARITY; }},
      {"a new window of the index",
       [](std::uint64_t offset, std::uint64_t) { return offset > 0 && offset < DATA_AREA_OFFSET - WINDOW_GRANULARITY; }},
      {"a view of its own for a long entry",
       [](std::uint64_t, std::uint64_t length) { return length > 2 * WINDOW_GRANULARITY; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::ZeroRegion r(DATA_AREA_OFFSET + (8u << 20));
    test_support::RegionWindows windows(r, SMALL);
    windows.refuse = c.refuse;
    const ChannelWriter w = windows.writer();
    append_sequence(w, 5);
    EXPECT_EQ(test_support::record_count(r.data()) & OVERFLOW_FLAG, OVERFLOW_FLAG);
    const ChannelReader reader =
        std::get<ChannelReader>(ChannelReader::over({r.data(), std::size_t(r.size())}));
    std::uint64_t records = 0;
    const ChannelTally t = reader.walk([&](const ChannelSlot& s) {
      ++records;
      EXPECT_EQ(s.path(), path_of(s.path().size(), s.slot - 8180)) << "slot " << s.slot;
    });
    EXPECT_TRUE(t.overflow);
    EXPECT_EQ(t.damaged, 0u);
    EXPECT_GT(records, 0u);
    // Every view that was mapped and is not an installed window was given back.
    EXPECT_EQ(windows.maps.load() - windows.unmaps.load(), int(windows.windows().mapped_windows()));
  }
}

TEST(ChannelWindows, AnEntrysPlaceIsItsPlaceAsAnyEight) {
  // place_entry's 32-bit way against place(offset, 8): at the start and end
  // of windows, with no reach past them, and with a stride past 32 bits
  // (where it takes place's way).
  const WindowGeometry geometries[] = {SMALL, {WINDOW_GRANULARITY, 0}, {4 * WINDOW_GRANULARITY, WINDOW_GRANULARITY},
                                       {std::uint64_t(1) << 32, WINDOW_GRANULARITY}};
  for (const WindowGeometry& g : geometries) {
    SCOPED_TRACE(std::to_string(g.stride) + "/" + std::to_string(g.reach));
    test_support::ZeroRegion r(16 * WINDOW_GRANULARITY);
    test_support::RegionWindows windows(r, g);
    for (std::uint32_t offset : {0u, 8u, 0xFFF8u, 0x10000u, 0x10008u, 0x3FFF8u, 0x40000u, 0xFFFF8u}) {
      SCOPED_TRACE(offset);
      std::byte* entry = windows.windows().place_entry(offset);
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry, windows.windows().place(offset, 8).at);
      EXPECT_EQ(entry, r.data() + offset) << "the region's own byte (the test windows map it in place)";
    }
  }
}

TEST(ChannelWindows, GeometryMustKeepViewsOnTheGranularity) {
  test_support::ZeroRegion r(DATA_AREA_OFFSET);
  const WindowGeometry bad[] = {{0, WINDOW_GRANULARITY},
                                {WINDOW_GRANULARITY + 8, WINDOW_GRANULARITY},
                                {3 * WINDOW_GRANULARITY, WINDOW_GRANULARITY},
                                {WINDOW_GRANULARITY, 4096}};
  for (const WindowGeometry& g : bad) {
    SCOPED_TRACE(std::to_string(g.stride) + "/" + std::to_string(g.reach));
    EXPECT_THROW(test_support::RegionWindows(r, g), std::runtime_error);
  }
  // The default: 4 MiB windows reaching 128 KiB into the next one.
  test_support::RegionWindows defaults(r, WindowGeometry{});
  EXPECT_EQ(defaults.windows().geometry().stride, 4u << 20);
  EXPECT_EQ(defaults.windows().geometry().reach, 128u << 10);
  EXPECT_EQ(defaults.windows().header_view_length(), (4u << 20) + (128u << 10));
}

}  // namespace
}  // namespace quarn
