// The cost of recording a stand-alone name (cut at NUL, stand-alone test,
// wildcard scan, claim and fill a record) against a plain copy of its bytes.
// On x86-64 the record is also made through the guarded routines, the
// DLL's own code for a caller's memory (here without a fault handler: the
// good path, which is the only one that matters for speed).
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quarn_shared/ipc/channel.h"
#include "windows/convert/name_record.h"
#include "windows/convert/object_name.h"
#if defined(__x86_64__)
#include "windows/winapi_utils/guarded_read.h"
#endif

namespace {

constexpr std::uint64_t DATA_BYTES = 64ull << 20;

struct Region {
  std::byte* base;
  quarn::ChannelWriter writer;
  Region() {
    const std::size_t size = quarn::DATA_AREA_OFFSET + DATA_BYTES;
    base = static_cast<std::byte*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    quarn::ChannelWriter::from_region(base, size, writer);
    // Fault in what the loop uses: the benchmark is about the append, not first touches.
    std::memset(base + quarn::DATA_AREA_OFFSET, 0, DATA_BYTES);
    std::memset(base + quarn::INDEX_OFFSET, 0, 8 << 20);
  }
  // Starts the channel over before it fills (only this thread writes).
  void rewind_if_full() {
    auto* cursor = reinterpret_cast<std::uint64_t*>(base + 8);
    if (*cursor > DATA_BYTES - 4096 || *reinterpret_cast<std::int64_t*>(base) >= (1 << 20)) {
      *reinterpret_cast<std::int64_t*>(base) = 0;
      *cursor = 0;
    }
  }
};

Region& region() {
  static Region r;
  return r;
}

const std::u16string& name() {
  static const std::u16string n = u"\\??\\C:\\Users\\builder\\work\\project\\src\\module\\file_name.cpp";
  return n;
}

template <class Units>
void record_stand_alone_name(benchmark::State& state) {
  Region& r = region();
  const std::u16string& n = name();
  const auto length = static_cast<std::uint16_t>(2 * n.size());
  for (auto _ : state) {
    const auto scan = quarn::scan_object_name<Units>(n.data(), length);
    if (scan->units != 0 && quarn::is_stand_alone({n.data(), scan->units}))
      quarn::append_scanned_name<Units>(r.writer, quarn::AccessMode::Read, n.data(), *scan);
    r.rewind_if_full();
  }
  state.SetBytesProcessed(state.iterations() * length);
}

void BM_RecordStandAloneName(benchmark::State& state) { record_stand_alone_name<quarn::PlainUnits>(state); }
#if defined(__x86_64__)
void BM_RecordStandAloneNameGuarded(benchmark::State& state) { record_stand_alone_name<quarn::GuardedUnits>(state); }
#endif

void BM_PlainCopyOfTheBytes(benchmark::State& state) {
  Region& r = region();
  const std::u16string& n = name();
  std::uint64_t offset = 0;
  for (auto _ : state) {
    std::memcpy(r.base + quarn::DATA_AREA_OFFSET + offset, n.data(), 2 * n.size());
    benchmark::ClobberMemory();
    offset = offset + 2 * n.size() + 9 > DATA_BYTES - 4096 ? 0 : offset + 2 * n.size() + 9;
  }
  state.SetBytesProcessed(state.iterations() * 2 * n.size());
}

// The format's own work for the same record and nothing else: the two
// relaxed fetch-and-adds on the header, the copy of ready-made record bytes
// and the release store of the index entry. No record can cost less.
void BM_FormatOwnWork(benchmark::State& state) {
  Region& r = region();
  const std::u16string& n = name();
  const std::uint64_t size = quarn::record_size(n.size());
  std::byte encoded[256];
  quarn::encode_record(encoded, quarn::AccessMode::Read, n.data(), n.size());
  std::atomic_ref<std::int64_t> count(*reinterpret_cast<std::int64_t*>(r.base));
  std::atomic_ref<std::uint64_t> cursor(*reinterpret_cast<std::uint64_t*>(r.base + 8));
  for (auto _ : state) {
    const std::uint64_t offset = cursor.fetch_add(size, std::memory_order_relaxed);
    const std::int64_t slot = count.fetch_add(1, std::memory_order_relaxed);
    std::memcpy(r.base + quarn::DATA_AREA_OFFSET + offset, encoded, size);
    std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(r.base + quarn::INDEX_OFFSET + 8 * slot))
        .store(quarn::make_index_entry(std::uint32_t(offset), std::uint32_t(size)), std::memory_order_release);
    r.rewind_if_full();
  }
  state.SetBytesProcessed(state.iterations() * 2 * n.size());
}

}  // namespace

// QUARN_BENCH_ITERATIONS=N runs each benchmark exactly N times, once: under
// an instruction counter (valgrind --tool=callgrind), total counts divided
// by N are then repeatable figures, which wall time on a loaded machine is not.
int main(int argc, char** argv) {
  const char* fixed = std::getenv("QUARN_BENCH_ITERATIONS");
  const auto add = [&](const char* name, void (*fn)(benchmark::State&)) {
    auto* b = benchmark::RegisterBenchmark(name, fn);
    if (fixed != nullptr) b->Iterations(std::strtoll(fixed, nullptr, 10));
  };
#if defined(__x86_64__)
  add("BM_RecordStandAloneNameGuarded", BM_RecordStandAloneNameGuarded);
#endif
  add("BM_RecordStandAloneName", BM_RecordStandAloneName);
  add("BM_FormatOwnWork", BM_FormatOwnWork);
  add("BM_PlainCopyOfTheBytes", BM_PlainCopyOfTheBytes);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
