// The follower of a running task's channel, over channels in memory: what a
// poll hands on while slots are claimed and not yet published, and that a
// follow ends with the very lines (and summary) of a listing made after the
// tree. Writers on many threads at once run under TSan in the host-tsan tree.
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "quarn_runner/listing.h"
#include "quarn_runner/records.h"
#include "support/crafted_channel.h"

namespace {

using namespace quarn::test_support;
using quarn::AccessMode;
using quarn::ChannelSlot;
using quarn::SlotState;
using quarn::runner::ChannelFollower;
using quarn::runner::DumpFormat;

ChannelFollower follower_over(const ZeroRegion& region) {
  auto reader = quarn::ChannelReader::over(std::span<const std::byte>(region.data(), std::size_t(region.size())));
  if (auto* e = std::get_if<std::string>(&reader)) ADD_FAILURE() << *e;
  return ChannelFollower(quarn::runner::ChannelRecords{quarn::MappedFile{}, std::get<quarn::ChannelReader>(reader)});
}

// The slots one poll hands on, as "slot:state".
std::vector<std::string> poll(ChannelFollower& f, bool ended, std::uint64_t max = UINT64_MAX) {
  std::vector<std::string> out;
  EXPECT_TRUE(f.poll(
      ended,
      [&](const ChannelSlot& s) {
        out.push_back(std::to_string(s.slot) + ":" +
                      (s.state == SlotState::Record ? "record" : s.state == SlotState::Damaged ? "damaged" : "unpublished"));
      },
      max));
  return out;
}

using Lines = std::vector<std::string>;

// Claims a slot and the bytes of a record as a writer does, without
// publishing; publish() then stores the entry.
struct Claimed {
  std::uint64_t slot;
  std::uint64_t entry;
};
Claimed claim(std::byte* r, std::uint64_t slot, std::uint32_t& at, const char16_t* path) {
  const std::uint32_t n = put_record(r, at, AccessMode::Read, path);
  const Claimed c{slot, quarn::make_index_entry(at, n)};
  at += n;
  put_byte_cursor(r, at);
  put_record_count(r, slot + 1);
  return c;
}
void publish(std::byte* r, const Claimed& c) { put_index_entry(r, c.slot, c.entry); }

TEST(ChannelFollower, AClaimedSlotHoldsBackTheLaterOnesUntilPublishedOrTheEnd) {
  ZeroRegion region(channel_size(4096));
  std::byte* r = region.data();
  std::uint32_t at = 0;
  ChannelFollower f = follower_over(region);
  EXPECT_EQ(poll(f, false), Lines{});

  const Claimed a = claim(r, 0, at, u"C:\\a");
  const Claimed b = claim(r, 1, at, u"C:\\b");
  const Claimed c = claim(r, 2, at, u"C:\\c");
  publish(r, a);
  publish(r, c);  // slot 2 is complete, slot 1 not yet
  EXPECT_EQ(poll(f, false), (Lines{"0:record"}));
  EXPECT_EQ(poll(f, false), Lines{}) << "slot 1 is neither skipped nor read early";
  EXPECT_EQ(f.tally().records, 1u);
  EXPECT_FALSE(f.tally().unpublished.has_value()) << "not known before the end";

  publish(r, b);
  EXPECT_EQ(poll(f, false), (Lines{"1:record", "2:record"}));

  claim(r, 3, at, u"C:\\d");  // its writer stops here
  publish(r, claim(r, 4, at, u"C:\\e"));
  EXPECT_EQ(poll(f, false), Lines{});
  EXPECT_FALSE(f.finished());
  // The tree has ended: slot 3 will never be published.
  EXPECT_EQ(poll(f, true), (Lines{"3:unpublished", "4:record"}));
  EXPECT_TRUE(f.finished());
  EXPECT_EQ(f.tally().records, 4u);
  EXPECT_EQ(f.tally().claimed, 5u);
  EXPECT_EQ(f.tally().unpublished, 1u);
  EXPECT_EQ(poll(f, true), Lines{}) << "each slot once";
}

TEST(ChannelFollower, ABatchLimitLeavesTheRestForTheNextPoll) {
  ZeroRegion region(channel_size(4096));
  std::byte* r = region.data();
  std::uint32_t at = 0;
  for (std::uint64_t s = 0; s < 5; ++s) publish(r, claim(r, s, at, u"x"));
  ChannelFollower f = follower_over(region);
  EXPECT_EQ(poll(f, true, 2), (Lines{"0:record", "1:record"}));
  EXPECT_FALSE(f.finished()) << "finished only once every slot is visited";
  EXPECT_EQ(poll(f, true, 2), (Lines{"2:record", "3:record"}));
  EXPECT_EQ(poll(f, true, 2), (Lines{"4:record"}));
  EXPECT_TRUE(f.finished());
}

TEST(ChannelFollower, AfterAnOverflowZeroSlotsArePassedOverOnlyAtTheEnd) {
  ZeroRegion region(channel_size(4096));
  std::byte* r = region.data();
  std::uint32_t at = 0;
  publish(r, claim(r, 0, at, u"C:\\a"));
  const Claimed b = claim(r, 1, at, u"C:\\b");
  publish(r, claim(r, 2, at, u"C:\\c"));
  put_record_count(r, quarn::OVERFLOW_FLAG);  // the count is lost
  ChannelFollower f = follower_over(region);
  EXPECT_EQ(poll(f, false), (Lines{"0:record"}));
  EXPECT_TRUE(f.tally().overflow);
  publish(r, b);  // a writer that had its slot before the flag finishes
  EXPECT_EQ(poll(f, false), (Lines{"1:record", "2:record"}));
  EXPECT_EQ(poll(f, true), Lines{});
  EXPECT_TRUE(f.finished());
  EXPECT_FALSE(f.tally().claimed.has_value());
  EXPECT_FALSE(f.tally().unpublished.has_value());
}

// The listing of a follow, polled at every step of a writer's progress,
// and the listing made after the tree: the same bytes.
// What was written to a temporary stream, read back.
std::string contents(std::FILE* out) {
  std::string s;
  std::rewind(out);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) != 0;) s.append(buffer, n);
  std::fclose(out);
  return s;
}

std::string follow_listing(ZeroRegion& region, const std::vector<std::function<void()>>& steps, DumpFormat format) {
  std::FILE* out = std::tmpfile();
  quarn::runner::SlotLines lines(format, out);
  ChannelFollower f = follower_over(region);
  const auto add = [&](const ChannelSlot& s) { lines.add(s); };
  for (const auto& step : steps) {
    step();
    f.poll(false, add);
  }
  f.poll(true, add);
  lines.finish(f.tally());
  return contents(out);
}

std::string walk_listing(const ZeroRegion& region, DumpFormat format) {
  std::FILE* out = std::tmpfile();
  auto reader = quarn::ChannelReader::over(std::span<const std::byte>(region.data(), std::size_t(region.size())));
  quarn::runner::print_channel(std::get<quarn::ChannelReader>(reader), format, out);
  return contents(out);
}

TEST(ChannelFollower, AFollowListsTheSameLinesAsTheListingAfterTheTree) {
  for (const DumpFormat format : {DumpFormat::Text, DumpFormat::Json}) {
    ZeroRegion region(channel_size(4096));
    std::byte* r = region.data();
    std::uint32_t at = 0;
    std::vector<Claimed> held;
    const std::vector<std::function<void()>> steps = {
        [&] { publish(r, claim(r, 0, at, u"C:\\src\\a.c")); },
        [&] { held.push_back(claim(r, 1, at, u"C:\\never")); },  // a run of two unpublished slots
        [&] { held.push_back(claim(r, 2, at, u"C:\\never2")); },
        [&] { publish(r, claim(r, 3, at, u"C:\\out\\b.o")); },
        [&] {  // a damaged entry: points outside the data area
          claim(r, 4, at, u"C:\\x");
          put_index_entry(r, 4, quarn::make_index_entry(4090, 20));
        },
        [&] { held.push_back(claim(r, 5, at, u"C:\\late")); },
        [&] { publish(r, held.back()); },
        [&] { publish(r, claim(r, 6, at, u"C:\\\xD800lone")); },
    };
    const std::string followed = follow_listing(region, steps, format);
    EXPECT_EQ(followed, walk_listing(region, format));
    EXPECT_NE(followed.find("late"), std::string::npos) << "a slot published late is listed";
  }
}

// Writers on many threads append while a follower polls; at the end the
// follower has handed on every record once, in slot order, and its listing
// is the listing after the tree.
TEST(ChannelFollower, FollowsConcurrentWritersWithoutLosingOrReorderingARecord) {
  constexpr int THREADS = 6;
  constexpr int PER_THREAD = 3000;
  ZeroRegion region(channel_size(4u << 20));
  quarn::ChannelWriter writer;
  ASSERT_EQ(quarn::ChannelWriter::from_region(region.data(), region.size(), writer), quarn::RegionCheck::Ok);
  ChannelFollower f = follower_over(region);
  std::atomic<int> running{THREADS};
  std::vector<std::uint64_t> slots;
  std::vector<std::u16string> paths;
  const auto take = [&](const ChannelSlot& s) {
    ASSERT_EQ(s.state, SlotState::Record) << "slot " << s.slot;
    slots.push_back(s.slot);
    paths.push_back(s.path());
  };
  std::thread follower([&] {
    while (running.load() != 0) f.poll(false, take);
    f.poll(true, take);
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < THREADS; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < PER_THREAD; ++i) {
        const std::u16string p = u"C:\\t" + std::u16string(1, char16_t(u'a' + t)) + u"\\" +
                                 std::u16string(std::size_t(i % 17), u'x');
        writer.append_record(AccessMode(i % quarn::ACCESS_MODE_COUNT), p.data(), p.size());
      }
      running.fetch_sub(1);
    });
  for (auto& w : writers) w.join();
  follower.join();
  ASSERT_TRUE(f.finished());
  ASSERT_EQ(slots.size(), std::size_t(THREADS * PER_THREAD));
  for (std::size_t k = 0; k < slots.size(); ++k) ASSERT_EQ(slots[k], k) << "slot order, each slot once";
  EXPECT_EQ(f.tally().records, std::uint64_t(THREADS * PER_THREAD));
  EXPECT_EQ(f.tally().unpublished, 0u);
  // What the follower read is what is there after the tree.
  auto reader = quarn::ChannelReader::over(std::span<const std::byte>(region.data(), std::size_t(region.size())));
  std::size_t k = 0;
  std::get<quarn::ChannelReader>(reader).walk([&](const ChannelSlot& s) {
    ASSERT_LT(k, paths.size());
    EXPECT_EQ(s.path(), paths[k]) << "slot " << k;
    ++k;
  });
}

#ifdef _WIN32
// A view that cannot be read in places (a page a full disk could not
// provide, an in-page error), while the task runs: the follower reads
// through the same fault-free copy as the readers after the task. An
// unreadable stretch of the index is told once it is bounded (it could go
// on into slots claimed later), as one damaged entry; a header it cannot
// read makes a poll fail, and the end finishes with what was read.
TEST(ChannelFollower, SurvivesPagesItCannotRead) {
  constexpr std::uint64_t PAGE = 4096;
  ZeroRegion region(channel_size(16 * PAGE));
  std::byte* r = region.data();
  std::uint32_t at = 0;
  for (std::uint64_t s = 0; s < 510; ++s) publish(r, claim(r, s, at, u"x"));  // index page 0
  put_record_count(r, 700);  // into index page 1 (slots 510 to 1021), which cannot be read
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(r + PAGE, PAGE, PAGE_NOACCESS, &old));
  ChannelFollower f = follower_over(region);
  std::vector<std::string> seen = poll(f, false);
  EXPECT_EQ(seen.size(), 510u);
  EXPECT_EQ(poll(f, false), Lines{}) << "the stretch may grow: not told yet";
  // Slots on index page 2 are claimed and published: the stretch is bounded.
  for (std::uint64_t s = 1022; s < 1025; ++s) {
    const std::uint32_t n = put_record(r, at, AccessMode::Read, u"y");
    put_index_entry(r, s, quarn::make_index_entry(at, n));
    at += n;
  }
  put_record_count(r, 1025);
  EXPECT_EQ(poll(f, false), (Lines{"510:damaged", "1022:record", "1023:record", "1024:record"}));
  // The header's page goes too: the poll says so, and the end still finishes.
  ASSERT_TRUE(VirtualProtect(r, PAGE, PAGE_NOACCESS, &old));
  EXPECT_FALSE(f.poll(false, [](const ChannelSlot&) {}));
  f.poll(true, [](const ChannelSlot&) {});
  EXPECT_TRUE(f.finished());
  EXPECT_EQ(f.tally().records, 513u);
  EXPECT_EQ(f.tally().damaged, 512u);
  ASSERT_TRUE(VirtualProtect(r, 2 * PAGE, PAGE_READWRITE, &old));
}
#endif

}  // namespace
