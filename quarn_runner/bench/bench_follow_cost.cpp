// What a follower of the channel costs its writers: the append workload of
// quarn_shared's bench_channel_append (a 60-unit path, 1 and 4 threads,
// records into a pre-faulted region) timed without a follower, with one as
// quarn_run --follow and quarn_records_follow run it (a poll, then a
// millisecond's sleep) and with one that polls without pause (the worst a reader can do),
// in the same rounds, the order rotated each round. Prints the median cost
// per record of each and the ratios to the run without a follower. Not a
// Google Benchmark: the three are paired round by round.
//
//   bench_follow_cost [--rounds=N]     (other arguments are ignored)
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "quarn_runner/records.h"
#include "quarn_shared/ipc/channel.h"

namespace {

using namespace quarn;

constexpr std::uint64_t RECORDS = 4'000'000;
const std::u16string PATH = [] {
  std::u16string p = u"\\??\\C:\\Users\\builder\\src\\app\\node_modules\\pkg\\lib\\x.js";
  p.resize(60, u'a');
  return p;
}();
const std::uint64_t CAPACITY = RECORDS * record_size(PATH.size()) + 4096;
const std::uint64_t SIZE = DATA_AREA_OFFSET + CAPACITY;

std::byte* region() {
  static std::byte* r = [] {
    void* p = mmap(nullptr, SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    auto* b = static_cast<std::byte*>(p);
    std::memset(b, 0, INDEX_OFFSET + 8 * RECORDS);
    std::memset(b + DATA_AREA_OFFSET, 0, CAPACITY);
    return b;
  }();
  return r;
}

enum class Follower { None, AsQuarnRun, NoPause };
std::atomic<std::uint64_t> sink{0};  // what the follower read, so that it reads it
const char* const NAMES[] = {"no follower", "follower as quarn_run --follow", "follower polling without pause"};

// One round: `threads` writers append RECORDS records in all; ns per record
// over the wall time of the writers.
double round_ns(int threads, Follower follower) {
  std::byte* r = region();
  std::memset(r, 0, INDEX_OFFSET + 8 * RECORDS);  // header and the index the round uses
  ChannelWriter writer;
  if (ChannelWriter::from_region(r, SIZE, writer) != RegionCheck::Ok) std::abort();
  std::atomic<bool> writing{true};
  std::atomic<std::uint64_t> seen{0};
  std::thread reader;
  if (follower != Follower::None) {
    auto over = ChannelReader::over(std::span<const std::byte>(r, SIZE));
    runner::ChannelFollower f(runner::ChannelRecords{MappedFile{}, std::get<ChannelReader>(std::move(over))});
    reader = std::thread([f = std::move(f), follower, &writing, &seen]() mutable {
      std::uint64_t bytes = 0;
      const auto visit = [&](const ChannelSlot& s) { bytes += s.path_bytes.size(); };
      while (!f.finished()) {
        const bool ended = !writing.load();
        f.poll(ended, visit);
        if (!ended && follower == Follower::AsQuarnRun) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      seen = f.tally().records;
      sink = bytes;
    });
  }
  std::atomic<int> ready{0};
  std::vector<std::thread> writers;
  const std::uint64_t each = RECORDS / std::uint64_t(threads);
  std::chrono::steady_clock::time_point start;
  for (int t = 0; t < threads; ++t)
    writers.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < threads) {
      }
      for (std::uint64_t i = 0; i < each; ++i) writer.append_record(AccessMode::Read, PATH.data(), PATH.size());
    });
  start = std::chrono::steady_clock::now();
  for (auto& w : writers) w.join();
  const auto took = std::chrono::steady_clock::now() - start;
  writing = false;
  if (reader.joinable()) {
    reader.join();
    if (seen.load() != each * std::uint64_t(threads)) {
      std::fprintf(stderr, "the follower saw %llu records of %llu\n", static_cast<unsigned long long>(seen.load()),
                   static_cast<unsigned long long>(each * std::uint64_t(threads)));
      std::exit(1);
    }
  }
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()) / double(each * threads);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
  std::printf("append of a %zu-unit path, %llu records per round, median of %d rounds (order rotated)\n",
              PATH.size(), static_cast<unsigned long long>(RECORDS), rounds);
  for (const int threads : {1, 4}) {
    std::vector<double> ns[3];
    for (int k = 0; k < rounds; ++k)
      for (int j = 0; j < 3; ++j) {
        const int mode = (j + k) % 3;
        ns[mode].push_back(round_ns(threads, Follower(mode)));
      }
    const double base = median(ns[0]);
    for (int mode = 0; mode < 3; ++mode)
      std::printf("  %d thread(s), %-32s %6.1f ns/record  ratio %.3f\n", threads, NAMES[mode], median(ns[mode]),
                  median(ns[mode]) / base);
  }
  return 0;
}
