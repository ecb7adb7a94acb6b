/*
 * Provides the memory, views and file copies with which tests build channels by hand.
 * `RegionWindows` hands its own `map` and `unmap` to `ChannelWindows`, which calls them back with
 * the object's address whenever it needs a view. The region is held by reference and must outlive
 * the windows over it. Crafted bytes can stay in memory or go to disk through `save_region`.
 */
#include "support/crafted_channel.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "lum_ipc_str/utf.h"
#include "quarn_shared/ipc/channel_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace quarn::test_support {

ZeroRegion::ZeroRegion(std::uint64_t size) : size_(size) {
#ifdef _WIN32
  data_ = static_cast<std::byte*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (data_ == nullptr) throw std::runtime_error("VirtualAlloc failed");
#else
  // MAP_NORESERVE asks for no swap up front, so a huge region can be mapped on a small machine.
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
  data_ = static_cast<std::byte*>(p);
#endif
}

ZeroRegion::~ZeroRegion() {
#ifdef _WIN32
  // MEM_RELEASE requires a size of 0 and frees the whole reservation.
  VirtualFree(data_, 0, MEM_RELEASE);
#else
  ::munmap(data_, size_);
#endif
}

RegionWindows::RegionWindows(const ZeroRegion& region, WindowGeometry geometry) : region_(region) {
  // `this` is stored as the callback context, so the object must stay at one address; its deleted
  // copy operations ensure that.
  windows_ = ChannelWindows::create({this, &RegionWindows::map, &RegionWindows::unmap, nullptr}, region.size(),
                                    geometry);
  if (windows_ == nullptr) throw std::runtime_error("cannot set up the windows");
}

RegionWindows::~RegionWindows() { ChannelWindows::destroy(windows_); }

ChannelWriter RegionWindows::writer() const {
  ChannelWriter w;
  if (ChannelWriter::from_windows(windows_, w) != RegionCheck::Ok) throw std::runtime_error("not a channel");
  return w;
}

std::byte* RegionWindows::map(void* self, std::uint64_t offset, std::uint64_t length) {
  auto* me = static_cast<RegionWindows*>(self);
  if (offset % WINDOW_GRANULARITY != 0 || offset + length > me->region_.size())
    throw std::logic_error("a view outside the file");
  // A refused map returns before the counter, so `maps` counts only views handed out and `maps -
  // unmaps` is the number still open.
  if (me->refuse && me->refuse(offset, length)) return nullptr;
  me->maps.fetch_add(1);
  return me->region_.data() + offset;
}

// The view is part of the region, so there is nothing to release.
void RegionWindows::unmap(void* self, std::byte*, std::uint64_t) { static_cast<RegionWindows*>(self)->unmaps.fetch_add(1); }

std::string payload_path_bytes(const std::filesystem::path& p) {
#ifdef _WIN32
  return lum_ipc_str::to_utf16le_bytes(p.u16string());
#else
  // The native path is narrow here and is taken as UTF-8 before it becomes UTF-16.
  return lum_ipc_str::to_utf16le_bytes(lum_ipc_str::utf8_to_utf16_lossy(p.string()));
#endif
}

std::uint64_t get_u64(const std::byte* region, std::uint64_t offset) { return load_u64_le(region + offset); }
void put_u64(std::byte* region, std::uint64_t offset, std::uint64_t v) { store_u64_le(region + offset, v); }

// Writes the record bytes only; the index entry, record count and byte cursor are left for the
// test to set.
std::uint32_t put_record(std::byte* region, std::uint32_t data_offset, AccessMode mode, std::u16string_view path) {
  encode_record(region + DATA_AREA_OFFSET + data_offset, mode, path.data(), path.size());
  return std::uint32_t(record_size(path.size()));
}

void save_region(const std::filesystem::path& path, const ZeroRegion& region, std::uint64_t slots,
                 std::uint64_t data_bytes) {
  if (auto e = create_sparse_file(path, region.size())) throw std::runtime_error(e->message);
  // Opening with `in` as well as `out` keeps the existing file; `out` alone would truncate it and
  // lose the sparse size.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!f) throw std::runtime_error("cannot reopen the crafted file");
  const auto put = [&](std::uint64_t offset, std::uint64_t n) {
    if (n == 0) return;
    f.seekp(std::streamoff(offset));
    f.write(reinterpret_cast<const char*>(region.data() + offset), std::streamsize(n));
  };
  // Header and index go as one range from offset 0: 3 slots end it at INDEX_OFFSET + 24.
  put(0, INDEX_OFFSET + 8 * slots);
  put(DATA_AREA_OFFSET, data_bytes);
  f.flush();
  // Stream errors are sticky, so this one check after the flush also covers the earlier seeks and
  // writes.
  if (!f) throw std::runtime_error("cannot write the crafted file");
}

void unmap_writer(ChannelWriter& writer) {
  if (writer.windows != nullptr) {
    ChannelWindows::destroy(const_cast<ChannelWindows*>(writer.windows));
    writer = ChannelWriter{};
    return;
  }
  // An unopened or already unmapped writer is left alone, so a second call does nothing.
  if (writer.view == nullptr) return;
#ifdef _WIN32
  UnmapViewOfFile(writer.view);
#else
  ::munmap(writer.view, writer.view_size);
#endif
  writer = ChannelWriter{};
}

}  // namespace quarn::test_support
