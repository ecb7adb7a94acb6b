// ChannelWriter::append for a typical 60-unit path, 1 to N threads, beside
// the bare loop of the format's own work (two relaxed fetch-and-adds on the
// header, the copy, the release store of the index entry) and a plain copy
// of the same record bytes, and the append through windows of the region (a
// 32-bit process's way), and the same with the process table asked for
// (each slot's owner entry stored through windows of the table, as a traced
// process does), all measured in the same run. Prints the
// aggregate cost per record of each and append's ratio to the other two: the
// bare loop is the format's limit, which contention on the header's cache
// line sets from two threads up.
//
// The region is pre-faulted so that the figures are the append's own work,
// not the first touch of fresh pages.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstdio>
#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "quarn_shared/ipc/channel.h"
#include "quarn_shared/ipc/process_table.h"

namespace {

using namespace quarn;

constexpr std::uint64_t RECORDS_PER_RUN = 2'000'000;
const std::u16string PATH = [] {
  std::u16string p = u"\\??\\C:\\Users\\builder\\src\\app\\node_modules\\pkg\\lib\\x.js";
  p.resize(60, u'a');
  return p;
}();
const std::uint64_t RECORD = record_size(PATH.size());  // 129 bytes
const std::uint64_t CAPACITY = RECORDS_PER_RUN * RECORD + 4096;

std::byte* region() {
  static std::byte* r = [] {
    const std::uint64_t size = DATA_AREA_OFFSET + CAPACITY;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    auto* b = static_cast<std::byte*>(p);
    // Pre-fault the index pages the runs use and the whole data area.
    std::memset(b, 0, INDEX_OFFSET + 8 * RECORDS_PER_RUN);
    std::memset(b + DATA_AREA_OFFSET, 0, CAPACITY);
    return b;
  }();
  return r;
}

ChannelWriter writer() {
  static ChannelWriter w = [] {
    ChannelWriter out;
    if (ChannelWriter::from_region(region(), DATA_AREA_OFFSET + CAPACITY, out) != RegionCheck::Ok) std::abort();
    return out;
  }();
  return w;
}

// The same region reached as a 32-bit process reaches a channel: through
// windows (4 MiB, as in a traced process), each view being the region's own
// bytes at its offset, so that only the windows' own work is added.
std::byte* map_in_region(void*, std::uint64_t offset, std::uint64_t) { return region() + offset; }
void unmap_in_region(void*, std::byte*, std::uint64_t) {}

ChannelWriter windowed_writer() {
  static ChannelWriter w = [] {
    ChannelWriter out;
    const ChannelWindows* windows =
        ChannelWindows::create({nullptr, map_in_region, unmap_in_region, nullptr}, DATA_AREA_OFFSET + CAPACITY);
    if (windows == nullptr || ChannelWriter::from_windows(windows, out) != RegionCheck::Ok) std::abort();
    return out;
  }();
  return w;
}

// A process table for the run's slots, reached through windows as the DLL
// reaches it; the owner entries the runs store are pre-faulted too.
const TableGeometry TABLE{64, 4096, RECORDS_PER_RUN};
std::byte* table_region() {
  static std::byte* r = [] {
    void* p = mmap(nullptr, TABLE.file_size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    auto* b = static_cast<std::byte*>(p);
    std::memset(b, 0, TABLE.file_size());
    encode_table_header(b, TABLE);
    return b;
  }();
  return r;
}
std::byte* map_in_table(void*, std::uint64_t offset, std::uint64_t) { return table_region() + offset; }

ChannelWriter owners_writer() {
  static const SlotOwners owners = [] {
    const ChannelWindows* windows =
        ChannelWindows::create({nullptr, map_in_table, unmap_in_region, nullptr}, TABLE.file_size());
    if (windows == nullptr) std::abort();
    const auto table = ProcessTableWriter::from_windows(windows);
    if (!table) std::abort();
    return table->owners(0);
  }();
  ChannelWriter w = windowed_writer();
  w.owners = &owners;
  return w;
}

void reset_header() {
  store_u64_le(region(), 0);
  store_u64_le(region() + 8, 0);
}

// Appends one record an iteration through `w`, on every thread of the run.
void append_records(benchmark::State& state, const ChannelWriter& w) {
  // Thread 0 resets before the start barrier, so no append runs meanwhile.
  if (state.thread_index() == 0) reset_header();
  for (auto _ : state) w.append_record(AccessMode::Read, PATH.data(), PATH.size());
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0 && (load_u64_le(region()) & OVERFLOW_FLAG)) state.SkipWithError("overflowed");
}

void BM_append(benchmark::State& state) { append_records(state, writer()); }

void BM_windows(benchmark::State& state) { append_records(state, windowed_writer()); }

void BM_owners(benchmark::State& state) { append_records(state, owners_writer()); }

void BM_copy(benchmark::State& state) {
  std::byte encoded[256];
  encode_record(encoded, AccessMode::Read, PATH.data(), PATH.size());
  // Each thread copies into its own slice of the same (pre-faulted) data area.
  const std::uint64_t slice = CAPACITY / std::uint64_t(state.threads());
  std::byte* dst = region() + DATA_AREA_OFFSET + slice * std::uint64_t(state.thread_index());
  std::uint64_t at = 0;
  for (auto _ : state) {
    std::memcpy(dst + at, encoded, RECORD);
    benchmark::ClobberMemory();
    at += RECORD;
  }
  state.SetItemsProcessed(state.iterations());
}

// What every append must do, and nothing else: no flag checks, no encoding
// through the writer, the record's bytes ready-made.
void BM_bare(benchmark::State& state) {
  std::byte encoded[256];
  encode_record(encoded, AccessMode::Read, PATH.data(), PATH.size());
  if (state.thread_index() == 0) reset_header();
  std::byte* base = region();
  std::atomic_ref<std::uint64_t> count(*reinterpret_cast<std::uint64_t*>(base));
  std::atomic_ref<std::uint64_t> cursor(*reinterpret_cast<std::uint64_t*>(base + 8));
  auto* index = reinterpret_cast<std::uint64_t*>(base + INDEX_OFFSET);
  std::byte* data = base + DATA_AREA_OFFSET;
  for (auto _ : state) {
    const std::uint64_t offset = cursor.fetch_add(RECORD, std::memory_order_relaxed);
    const std::uint64_t slot = count.fetch_add(1, std::memory_order_relaxed);
    std::memcpy(data + offset, encoded, RECORD);
    std::atomic_ref<std::uint64_t>(index[slot]).store(offset | (RECORD << 32), std::memory_order_release);
  }
  state.SetItemsProcessed(state.iterations());
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const auto it = r.counters.find("items_per_second");
      if (it == r.counters.end() || r.error_occurred) continue;
      // With repetitions, the median stands for the run; mean, stddev and cv do not.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      const double ns = 1e9 / it->second.value;
      const std::string name = r.benchmark_name();
      (name.rfind("BM_append", 0) == 0   ? append_
       : name.rfind("BM_windows", 0) == 0 ? windows_
       : name.rfind("BM_owners", 0) == 0  ? owners_
       : name.rfind("BM_bare", 0) == 0    ? bare_
                                          : copy_)[int(r.threads)] = ns;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\naggregate cost per record of %llu bytes (all threads together)\n",
                static_cast<unsigned long long>(RECORD));
    std::printf("threads   append ns   windows ns   owners ns   bare loop ns   copy ns   append/bare   append/copy"
                "   windows/append   owners/windows\n");
    for (const auto& [threads, a] : append_) {
      const auto c = copy_.find(threads);
      const auto b = bare_.find(threads);
      const auto w = windows_.find(threads);
      const auto o = owners_.find(threads);
      if (c == copy_.end() || b == bare_.end() || w == windows_.end() || o == owners_.end()) continue;
      std::printf("%7d   %9.1f   %10.1f   %9.1f   %12.1f   %7.1f   %11.2f   %11.2f   %14.2f   %14.2f\n", threads, a,
                  w->second, o->second, b->second, c->second, a / b->second, a / c->second, w->second / a,
                  o->second / w->second);
    }
  }

 private:
  std::map<int, double> append_, windows_, owners_, bare_, copy_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  region();
  table_region();
  const int max_threads = std::max(2, int(std::thread::hardware_concurrency()));
  for (int t = 1; t <= max_threads; t *= 2) {
    const auto per_thread = benchmark::IterationCount(RECORDS_PER_RUN / std::uint64_t(t));
    benchmark::RegisterBenchmark("BM_copy", BM_copy)->Threads(t)->Iterations(per_thread)->UseRealTime();
    benchmark::RegisterBenchmark("BM_bare", BM_bare)->Threads(t)->Iterations(per_thread)->UseRealTime();
    benchmark::RegisterBenchmark("BM_append", BM_append)->Threads(t)->Iterations(per_thread)->UseRealTime();
    benchmark::RegisterBenchmark("BM_windows", BM_windows)->Threads(t)->Iterations(per_thread)->UseRealTime();
    benchmark::RegisterBenchmark("BM_owners", BM_owners)->Threads(t)->Iterations(per_thread)->UseRealTime();
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
