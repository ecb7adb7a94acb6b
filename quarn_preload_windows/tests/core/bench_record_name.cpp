// The cost of recording a stand-alone name (cut at NUL, stand-alone test,
// wildcard scan, claim and fill a record) against a plain copy of its bytes.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstring>
#include <string>

#include "quarn_shared/ipc/channel.h"
#include "windows/convert/name_record.h"
#include "windows/convert/object_name.h"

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

void BM_RecordStandAloneName(benchmark::State& state) {
  Region& r = region();
  const std::u16string& n = name();
  const auto length = static_cast<std::uint16_t>(2 * n.size());
  for (auto _ : state) {
    const auto units = quarn::object_name_units<quarn::PlainUnits>(n.data(), length);
    if (*units != 0 && quarn::is_stand_alone({n.data(), *units}))
      quarn::append_name_units<quarn::PlainUnits>(r.writer, quarn::AccessMode::Read, n.data(), *units);
    r.rewind_if_full();
  }
  state.SetBytesProcessed(state.iterations() * length);
}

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

BENCHMARK(BM_RecordStandAloneName);
BENCHMARK(BM_PlainCopyOfTheBytes);

}  // namespace

BENCHMARK_MAIN();
