// The reader and the printer over arbitrary header, index and data bytes:
// nothing may read outside the region or crash, whatever the entries say.
// The data area is the last thing in the mapping, so a read past it faults.
#include <cstring>
#include <string>

#include "quarn_runner/listing.h"
#include "quarn_shared/ipc/channel_reader.h"
#include "support/crafted_channel.h"

namespace {

constexpr std::uint32_t CAPACITY = 4096;
constexpr std::size_t MAX_SLOTS = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn;
  using namespace quarn::runner;
  static test_support::ZeroRegion region(test_support::channel_size(CAPACITY));
  std::byte* r = region.data();
  std::memset(r, 0, INDEX_OFFSET + 8 * MAX_SLOTS);
  std::memset(r + DATA_AREA_OFFSET, 0, CAPACITY);
  if (size < 16) return 0;
  std::memcpy(r, data, 16);
  data += 16;
  size -= 16;
  // The first byte says how many index entries follow; the rest is data.
  const std::size_t slots = size == 0 ? 0 : std::min<std::size_t>(data[0], size / 8);
  if (size != 0) ++data, --size;
  const std::size_t index_bytes = std::min(size, slots * 8);
  std::memcpy(r + INDEX_OFFSET, data, index_bytes);
  std::memcpy(r + DATA_AREA_OFFSET, data + index_bytes, std::min<std::size_t>(size - index_bytes, CAPACITY));
  // Keep the walk short: a count no larger than the slots given (flag kept).
  const std::uint64_t count = load_u64_le(r);
  if (!(count & OVERFLOW_FLAG) && count > slots) store_u64_le(r, slots);

  auto v = ChannelReader::over({r, std::size_t(region.size())});
  if (auto* reader = std::get_if<ChannelReader>(&v)) {
    std::string sink;
    const ChannelTally t = reader->walk([&](const ChannelSlot& s) {
      sink += format_slot(s, DumpFormat::Json);
      sink += format_slot(s, DumpFormat::Text);
    });
    sink += format_tally(t, DumpFormat::Json);
    if (t.records + t.damaged > reader->slots_to_walk()) __builtin_trap();
  }
  return 0;
}
