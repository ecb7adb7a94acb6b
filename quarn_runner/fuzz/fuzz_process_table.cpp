// Any bytes as a process table beside a channel of 16 records: reading never
// reads outside them, and what it gives holds together (every owner, parent
// and child names a listed process, every record without one is counted).
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "quarn_runner/processes.h"
#include "quarn_shared/ipc/channel.h"

namespace {

const quarn::ChannelReader& channel() {
  static const quarn::ChannelReader reader = [] {
    void* p = mmap(nullptr, quarn::MIN_CHANNEL_SIZE + 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    quarn::ChannelWriter w;
    if (quarn::ChannelWriter::from_region(p, quarn::MIN_CHANNEL_SIZE + 4096, w) != quarn::RegionCheck::Ok) std::abort();
    for (int i = 0; i < 16; ++i) w.append_record(quarn::AccessMode::Read, u"C:\\a", 4);
    auto r = quarn::ChannelReader::over({static_cast<const std::byte*>(p), quarn::MIN_CHANNEL_SIZE + 4096});
    if (r.index() != 0) std::abort();
    return std::get<quarn::ChannelReader>(std::move(r));
  }();
  return reader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn::runner;
  const auto read = read_process_table({reinterpret_cast<const std::byte*>(data), size}, channel());
  if (read.index() != 0) return 0;
  const ProcessTable& t = std::get<ProcessTable>(read);
  const std::size_t n = t.processes.size();
  std::uint64_t unowned = 0;
  for (std::uint32_t o : t.slot_owner) {
    if (o == NO_PROCESS) ++unowned;
    else if (o >= n) std::abort();
  }
  if (t.slot_owner.size() != 16 || unowned != t.losses.unowned_slots) std::abort();
  std::size_t children = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const TracedProcess& p = t.processes[i];
    if (p.parent != NO_PROCESS && (p.parent >= n || p.parent == i)) std::abort();
    for (std::uint32_t c : p.children)
      if (c >= n || t.processes[c].parent != i) std::abort();
    children += p.children.size();
  }
  if (children + t.roots.size() != n) std::abort();
  return 0;
}
