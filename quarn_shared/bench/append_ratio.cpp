// The append under Wine, as a traced process of this program's bitness does
// it (through windows of the file), beside a plain copy of the same record
// bytes, in one run; in a 64-bit process also through one view of the whole
// file, to show what the windows cost; and through windows with the process
// table asked for (each slot's owner stored through windows of a real table
// file, as a traced process does), to show what the table costs the append,
// paired with the windows alone within every round.
// A real channel file in the temporary folder, pre-faulted where the run
// writes; the median of several rounds is printed, with the ratio.
//
//   append_ratio [RECORDS]     (default 1,000,000 per round)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quarn_shared/ipc/channel_file.h"
#include "quarn_shared/ipc/channel_open.h"
#include "quarn_shared/ipc/process_table.h"
#include "quarn_shared/windows/process_table_open.h"
#include "support/crafted_channel.h"

namespace {

using namespace quarn;

double now_ns() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return double(c.QuadPart) * 1e9 / double(f.QuadPart);
}

const std::u16string PATH = [] {
  std::u16string p = u"\\??\\C:\\Users\\builder\\src\\app\\node_modules\\pkg\\lib\\x.js";
  p.resize(60, u'a');
  return p;
}();

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t records = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const std::uint64_t record = record_size(PATH.size());
  const std::uint64_t capacity = records * record + 4096;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring file = std::wstring(temp) + L"append_ratio-" + std::to_wstring(GetCurrentProcessId()) + L".channel";
  if (auto e = create_channel_file(file, DATA_AREA_OFFSET + capacity)) {
    std::fprintf(stderr, "%s\n", e->message.c_str());
    return 1;
  }
  const std::string bytes(reinterpret_cast<const char*>(file.data()), file.size() * 2);
  struct Way {
    const char* name;
    ChannelOpenResult opened;
  };
  // The table as the runner makes it, sized for the round's slots.
  const TableGeometry geometry{64, 4096, records};
  const std::wstring table_file = file + L".processes";
  auto table = create_process_table_file(table_file, geometry);
  if (auto* e = std::get_if<FileError>(&table)) {
    std::fprintf(stderr, "%s\n", e->message.c_str());
    return 1;
  }
  const std::string table_bytes(reinterpret_cast<const char*>(table_file.data()), table_file.size() * 2);
  const ChannelWindows* table_windows =
      open_process_table_windows(reinterpret_cast<const std::byte*>(table_bytes.data()), table_bytes.size());
  const auto table_writer = table_windows ? ProcessTableWriter::from_windows(table_windows) : std::nullopt;
  if (!table_writer) {
    std::fprintf(stderr, "cannot open the process table\n");
    return 1;
  }
  const SlotOwners owners = table_writer->owners(0);
  std::vector<Way> ways;
  ways.push_back({"windows (as every traced process)",
                  try_open_channel_windowed(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size())});
  ways.push_back({"windows, process table",
                  try_open_channel_windowed(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size())});
  ways.back().opened.writer.owners = &owners;
  if (sizeof(void*) == 8)
    ways.push_back({"whole view", try_open_channel(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size())});
  std::vector<std::byte> encoded(record);
  encode_record(encoded.data(), AccessMode::Read, PATH.data(), PATH.size());
  std::vector<std::byte> plain(capacity);

  std::printf("%d-bit process, %llu records of %llu bytes per round, median of 11 rounds\n", int(8 * sizeof(void*)),
              static_cast<unsigned long long>(records), static_cast<unsigned long long>(record));
  std::vector<double> copy_ns;
  std::vector<std::vector<double>> append_ns(ways.size());
  for (int round = 0; round < 12; ++round) {
    // Which way goes first alternates, so that neither always follows the copy.
    for (std::size_t k = 0; k < ways.size(); ++k) {
      const std::size_t w = round % 2 ? ways.size() - 1 - k : k;
      const ChannelWriter& writer = ways[w].opened.writer;
      if (!writer.is_open()) {
        std::fprintf(stderr, "cannot open the channel: %s\n", ways[w].opened.message.c_str());
        return 1;
      }
      std::memset(writer.header, 0, 16);
      const double start = now_ns();
      for (std::uint64_t i = 0; i < records; ++i) writer.append_record(AccessMode::Read, PATH.data(), PATH.size());
      const double ns = (now_ns() - start) / double(records);
      if (load_u64_le(writer.header) & OVERFLOW_FLAG) {
        std::fprintf(stderr, "overflowed\n");
        return 1;
      }
      if (round > 0) append_ns[w].push_back(ns);  // round 0 faults the pages in
    }
    std::byte* dst = plain.data();
    const double start = now_ns();
    for (std::uint64_t i = 0; i < records; ++i) {
      std::memcpy(dst, encoded.data(), record);
      dst += record;
      asm volatile("" : : "r"(dst) : "memory");
    }
    if (round > 0) copy_ns.push_back((now_ns() - start) / double(records));
  }
  const double copy = median(copy_ns);
  std::printf("%-36s %8.1f ns/record\n", "plain copy", copy);
  for (std::size_t w = 0; w < ways.size(); ++w)
    std::printf("append, %-28s %8.1f ns/record   %.2fx the copy\n", ways[w].name, median(append_ns[w]),
                median(append_ns[w]) / copy);
  // The table's cost, paired: each round's two windowed runs follow each
  // other, so their ratio sees about the same machine.
  std::vector<double> ratios;
  for (std::size_t r = 0; r < append_ns[0].size(); ++r) ratios.push_back(append_ns[1][r] / append_ns[0][r]);
  std::printf("process table / windows alone, per round: median %.3f, %.3f to %.3f\n", median(ratios),
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  for (auto& w : ways) test_support::unmap_writer(w.opened.writer);
  DeleteFileW(file.c_str());
  return 0;
}
