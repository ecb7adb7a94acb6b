#include "support/channel_fixture.h"

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace quarn::test_support {

void TestChannel::create(const std::wstring& path, std::uint64_t data_bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create the test channel");
  LARGE_INTEGER size;
  size.QuadPart = static_cast<LONGLONG>(DATA_AREA_OFFSET + data_bytes);
  SetFilePointerEx(file, size, nullptr, FILE_BEGIN);
  SetEndOfFile(file);
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
  CloseHandle(mapping);
  CloseHandle(file);
  if (view == nullptr) throw std::runtime_error("cannot map the test channel");
  region_ = static_cast<std::byte*>(view);
  ChannelWriter writer;
  if (ChannelWriter::from_region(view, size.QuadPart, writer) != RegionCheck::Ok)
    throw std::runtime_error("the test channel is not a channel");
  writer_ = writer;
}

void TestChannel::prefault(std::uint64_t data_bytes, std::uint64_t records) {
  std::memset(region_ + DATA_AREA_OFFSET, 0, data_bytes);
  std::memset(region_ + INDEX_OFFSET, 0, 8 * records);
}

std::uint64_t TestChannel::mark() const {
  return static_cast<std::uint64_t>(
      std::atomic_ref<std::int64_t>(*reinterpret_cast<std::int64_t*>(region_)).load(std::memory_order_acquire));
}

bool TestChannel::overflowed() const { return (mark() & OVERFLOW_FLAG) != 0; }

void TestChannel::clear_overflow(std::uint64_t to) {
  std::atomic_ref<std::int64_t>(*reinterpret_cast<std::int64_t*>(region_))
      .store(static_cast<std::int64_t>(to), std::memory_order_release);
}

std::vector<Record> TestChannel::since(std::uint64_t from) const {
  std::vector<Record> out;
  const std::uint64_t end = mark();
  if (end & OVERFLOW_FLAG) return out;
  for (std::uint64_t slot = from; slot < end; ++slot) {
    const std::uint64_t entry = std::atomic_ref<std::uint64_t>(
        *reinterpret_cast<std::uint64_t*>(region_ + INDEX_OFFSET + 8 * slot)).load(std::memory_order_acquire);
    if (entry == 0) continue;
    const std::byte* rec = region_ + DATA_AREA_OFFSET + index_entry_offset(entry);
    const std::uint64_t len = load_u64_le(rec + RECORD_PATH_LEN_OFFSET);
    std::u16string path(len / 2, u'\0');
    std::memcpy(path.data(), rec + RECORD_PATH_OFFSET, len);
    out.push_back({static_cast<AccessMode>(rec[0]), path});
  }
  return out;
}

std::uint64_t TestChannel::unpublished_since(std::uint64_t from) const {
  std::uint64_t n = 0;
  const std::uint64_t end = mark();
  if (end & OVERFLOW_FLAG) return 0;
  for (std::uint64_t slot = from; slot < end; ++slot)
    if (*reinterpret_cast<const std::uint64_t*>(region_ + INDEX_OFFSET + 8 * slot) == 0) ++n;
  return n;
}

TestChannel& channel() {
  static TestChannel c;
  return c;
}

}  // namespace quarn::test_support
