// Many threads append into one region at once; the reader must then find
// exactly the records written, intact, each once, and no two overlapping.
// Run under TSan in the host-tsan tree and plainly in the host tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "quarn_shared/ipc/channel_reader.h"
#include "quarn_shared/ipc/process_table.h"
#include "support/crafted_channel.h"

namespace quarn {
namespace {

constexpr int THREADS = 8;
constexpr int PER_THREAD = 4000;

// Paths of varying length, unique per (thread, i), so a torn or misplaced
// record cannot pass for another.
std::u16string path_for(int thread, int i) {
  std::u16string p = u"\\??\\C:\\t";
  for (char c : std::to_string(thread) + "\\" + std::to_string(i)) p.push_back(char16_t(c));
  p.append(std::size_t((thread * 7 + i) % 23), char16_t(0x3B1 + thread));  // 0..22 Greek units
  return p;
}

AccessMode mode_for(int thread, int i) { return AccessMode((thread + i) % ACCESS_MODE_COUNT); }

struct Seen {
  std::uint64_t slot;
  std::uint32_t offset, size;
};

// Walks the channel and checks what every published record must satisfy;
// returns (thread, i) -> where it was found.
std::map<std::pair<int, int>, Seen> check_published(const ChannelReader& reader, ChannelTally& tally) {
  std::map<std::u16string, std::pair<int, int>> expected;
  for (int t = 0; t < THREADS; ++t)
    for (int i = 0; i < PER_THREAD; ++i) expected.emplace(path_for(t, i), std::pair{t, i});
  std::map<std::pair<int, int>, Seen> found;
  std::vector<Seen> ranges;
  tally = reader.walk([&](const ChannelSlot& s) {
    ASSERT_EQ(s.state, SlotState::Record) << "slot " << s.slot;
    const auto it = expected.find(s.path());
    ASSERT_NE(it, expected.end()) << "slot " << s.slot << " holds a path nobody wrote";
    const auto [t, i] = it->second;
    EXPECT_EQ(s.mode, std::uint8_t(mode_for(t, i)));
    EXPECT_TRUE(found.emplace(it->second, Seen{s.slot, s.offset(), s.size()}).second) << "twice: " << t << "," << i;
    ranges.push_back({s.slot, s.offset(), s.size()});
  });
  std::sort(ranges.begin(), ranges.end(), [](const Seen& a, const Seen& b) { return a.offset < b.offset; });
  for (std::size_t k = 1; k < ranges.size(); ++k)
    EXPECT_LE(std::uint64_t(ranges[k - 1].offset) + ranges[k - 1].size, ranges[k].offset) << "overlap";
  return found;
}

void append_from_threads(const ChannelWriter& w) {
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&w, t] {
      for (int i = 0; i < PER_THREAD; ++i) {
        const std::u16string p = path_for(t, i);
        w.append_record(mode_for(t, i), p.data(), p.size());
      }
    });
  }
  for (auto& th : threads) th.join();
}

TEST(ChannelStress, ConcurrentAppendsAreAllFoundIntact) {
  test_support::ZeroRegion r(test_support::channel_size(16u << 20));
  ChannelWriter w;
  ASSERT_EQ(ChannelWriter::from_region(r.data(), r.size(), w), RegionCheck::Ok);
  append_from_threads(w);

  const ChannelReader reader = std::get<ChannelReader>(ChannelReader::over({r.data(), std::size_t(r.size())}));
  ChannelTally t;
  const auto found = check_published(reader, t);
  EXPECT_FALSE(t.overflow);
  EXPECT_EQ(t.records, std::uint64_t(THREADS * PER_THREAD));
  EXPECT_EQ(t.claimed, std::uint64_t(THREADS * PER_THREAD));
  EXPECT_EQ(t.unpublished, 0u);
  EXPECT_EQ(found.size(), std::size_t(THREADS * PER_THREAD));
  std::uint64_t bytes = 0;
  for (const auto& [key, seen] : found) bytes += seen.size;
  EXPECT_EQ(reader.byte_cursor(), bytes);
  // One thread's appends are claimed in its own order.
  for (int th = 0; th < THREADS; ++th)
    for (int i = 1; i < PER_THREAD; ++i) EXPECT_LT(found.at({th, i - 1}).slot, found.at({th, i}).slot);
}

TEST(ChannelStress, ConcurrentAppendsThroughWindowsAreAllFoundIntact) {
  // 64 KiB windows: the threads keep meeting fresh windows of the data area
  // (about 2 MiB of records) and race to install them.
  test_support::ZeroRegion r(test_support::channel_size(16u << 20));
  test_support::RegionWindows windows(r, {WINDOW_GRANULARITY, WINDOW_GRANULARITY});
  append_from_threads(windows.writer());

  const ChannelReader reader = std::get<ChannelReader>(ChannelReader::over({r.data(), std::size_t(r.size())}));
  ChannelTally t;
  const auto found = check_published(reader, t);
  EXPECT_FALSE(t.overflow);
  EXPECT_EQ(t.records, std::uint64_t(THREADS * PER_THREAD));
  EXPECT_EQ(t.unpublished, 0u);
  EXPECT_EQ(found.size(), std::size_t(THREADS * PER_THREAD));
  EXPECT_GT(windows.windows().mapped_windows(), 20u);
  // A thread that lost the race for a window gave its own view back.
  EXPECT_EQ(windows.maps.load() - windows.unmaps.load(), int(windows.windows().mapped_windows()));
}

TEST(ChannelStress, ConcurrentOverflowLeavesEveryPublishedRecordIntact) {
  constexpr std::uint32_t CAPACITY = 100000;  // far less than the threads write
  test_support::ZeroRegion r(test_support::channel_size(CAPACITY));
  ChannelWriter w;
  ASSERT_EQ(ChannelWriter::from_region(r.data(), r.size(), w), RegionCheck::Ok);
  append_from_threads(w);

  const ChannelReader reader = std::get<ChannelReader>(ChannelReader::over({r.data(), std::size_t(r.size())}));
  ChannelTally t;
  const auto found = check_published(reader, t);
  EXPECT_TRUE(t.overflow);
  EXPECT_GT(t.records, 0u);
  std::uint64_t bytes = 0;
  for (const auto& [key, seen] : found) bytes += seen.size;
  EXPECT_LE(bytes, CAPACITY);
  EXPECT_GT(bytes, CAPACITY - 2 * record_size(40));  // filled up to about the last record
  EXPECT_EQ(test_support::record_count(r.data()) & OVERFLOW_FLAG, OVERFLOW_FLAG);
}

// Each thread a process of the task: it claims its entry in the process
// table and appends through its own owners, the channel and the table both
// reached through small windows. Every slot then names the thread that
// claimed it, and every entry is complete.
TEST(ChannelStress, EverySlotNamesTheProcessThatClaimedIt) {
  test_support::ZeroRegion r(test_support::channel_size(16u << 20));
  test_support::RegionWindows windows(r, {WINDOW_GRANULARITY, WINDOW_GRANULARITY});
  const TableGeometry geometry{THREADS, 4096, THREADS * PER_THREAD};
  test_support::ZeroRegion table(geometry.file_size());
  encode_table_header(table.data(), geometry);
  test_support::RegionWindows table_windows(table, {WINDOW_GRANULARITY, WINDOW_GRANULARITY});
  const auto processes = ProcessTableWriter::from_windows(&table_windows.windows());
  ASSERT_TRUE(processes);
  std::vector<std::uint32_t> entry_of(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      const std::u16string image = u"C:\\t\\" + path_for(t, 0);
      ProcessFacts f{std::uint32_t(100 + t), 1, 64, 1, image.data(), std::uint32_t(2 * image.size()), nullptr, 0};
      const auto entry = processes->add_process(
          f, [](std::byte* dst, const void* src, std::size_t n) { std::memcpy(dst, src, n); return true; },
          [](std::uint32_t* at, std::uint32_t v) { std::atomic_ref<std::uint32_t>(*at).store(v, std::memory_order_release); return true; });
      ASSERT_TRUE(entry);
      entry_of[t] = *entry;
      const SlotOwners owners = processes->owners(*entry);
      ChannelWriter w = windows.writer();
      w.owners = &owners;
      for (int i = 0; i < PER_THREAD; ++i) {
        const std::u16string p = path_for(t, i);
        w.append_record(mode_for(t, i), p.data(), p.size());
      }
    });
  }
  for (auto& th : threads) th.join();

  const ChannelReader reader = std::get<ChannelReader>(ChannelReader::over({r.data(), std::size_t(r.size())}));
  ChannelTally t;
  const auto found = check_published(reader, t);
  ASSERT_EQ(found.size(), std::size_t(THREADS * PER_THREAD));
  for (const auto& [who, seen] : found) {
    const std::uint64_t owner = load_u64_le(table.data() + geometry.owners_offset() + OWNER_ENTRY_SIZE * seen.slot);
    ASSERT_EQ(owner, std::uint64_t(entry_of[who.first]) + 1) << "slot " << seen.slot;
  }
  for (int th = 0; th < THREADS; ++th) {
    const ProcessEntry e = decode_process_entry(table.data() + geometry.entries_offset() + PROCESS_ENTRY_SIZE * entry_of[th]);
    EXPECT_EQ(e.state, ENTRY_WRITTEN);
    EXPECT_EQ(e.pid, std::uint32_t(100 + th));
  }
}

}  // namespace
}  // namespace quarn
