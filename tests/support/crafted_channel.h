// Test support: zero-filled regions laid out as channels, and the few writes
// a test needs to craft one (records, index entries, header words).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "quarn_shared/access_record.h"
#include "quarn_shared/ipc/channel.h"
#include "support/files.h"

namespace quarn::test_support {

// `size` zero bytes, page-aligned, backed lazily by the system: a full-size
// channel (or a 4 GiB data area) costs only the pages a test touches.
class ZeroRegion {
 public:
  explicit ZeroRegion(std::uint64_t size);
  ~ZeroRegion();
  ZeroRegion(const ZeroRegion&) = delete;
  ZeroRegion& operator=(const ZeroRegion&) = delete;
  std::byte* data() const { return data_; }
  std::uint64_t size() const { return size_; }

 private:
  std::byte* data_;
  std::uint64_t size_;
};

// The system's page (4 KiB on every system the channel runs on): the granule
// in which a region's bytes can be made unreadable.
inline constexpr std::uint64_t PAGE = 4096;
// Makes the whole pages [at, at + bytes) of a region unreadable, as a page of
// a sparse file that a full disk could not provide (or an in-page error)
// leaves a view: every read of them faults. Fails the test where the system
// refuses.
void make_unreadable(std::byte* at, std::uint64_t bytes);

// Windows over a ZeroRegion: every "view" is the region's own bytes at its
// offset, so a windowed writer can be held against the bytes a whole-view
// writer leaves, without files. Maps and unmaps are counted; `refuse` (set
// before any append) makes chosen maps fail, as in a full address space.
class RegionWindows {
 public:
  explicit RegionWindows(const ZeroRegion& region,
                         WindowGeometry geometry = {WINDOW_GRANULARITY, WINDOW_GRANULARITY});
  ~RegionWindows();
  RegionWindows(const RegionWindows&) = delete;
  RegionWindows& operator=(const RegionWindows&) = delete;
  // The open writer over the windows (checks as an open would make them).
  ChannelWriter writer() const;
  const ChannelWindows& windows() const { return *windows_; }

  std::function<bool(std::uint64_t offset, std::uint64_t length)> refuse;
  std::atomic<int> maps{0};
  std::atomic<int> unmaps{0};

 private:
  static std::byte* map(void* self, std::uint64_t offset, std::uint64_t length);
  static void unmap(void* self, std::byte* view, std::uint64_t length);
  const ZeroRegion& region_;
  ChannelWindows* windows_ = nullptr;
};

// A process table writer's copy and publish over memory that cannot fault (a
// test's or a benchmark's table), where the DLL passes its guarded routines.
inline bool plain_copy(std::byte* dst, const void* src, std::size_t n) {
  std::memcpy(dst, src, n);
  return true;
}
inline bool plain_publish(std::uint32_t* at, std::uint32_t v) {
  *at = v;
  return true;
}

// A region the size of a channel with a data area of `capacity` bytes.
inline std::uint64_t channel_size(std::uint64_t capacity) { return DATA_AREA_OFFSET + capacity; }

std::uint64_t get_u64(const std::byte* region, std::uint64_t offset);
void put_u64(std::byte* region, std::uint64_t offset, std::uint64_t v);
inline void put_record_count(std::byte* region, std::uint64_t v) { put_u64(region, 0, v); }
inline void put_byte_cursor(std::byte* region, std::uint64_t v) { put_u64(region, 8, v); }
inline std::uint64_t record_count(const std::byte* region) { return get_u64(region, 0); }
inline std::uint64_t byte_cursor(const std::byte* region) { return get_u64(region, 8); }
inline std::uint64_t index_entry(const std::byte* region, std::uint64_t slot) {
  return get_u64(region, INDEX_OFFSET + 8 * slot);
}
inline void put_index_entry(std::byte* region, std::uint64_t slot, std::uint64_t entry) {
  put_u64(region, INDEX_OFFSET + 8 * slot, entry);
}
// Encodes a record at `data_offset` in the data area and returns its size.
std::uint32_t put_record(std::byte* region, std::uint32_t data_offset, AccessMode mode, std::u16string_view path);

// Writes a crafted region to `path` as a sparse file of `region.size()` bytes:
// only the header, the first `slots` index entries and the first `data_bytes`
// of the data area are copied (the rest is zero in both).
void save_region(const std::filesystem::path& path, const ZeroRegion& region, std::uint64_t slots,
                 std::uint64_t data_bytes);

// Unmaps an open writer's view. The tracing side never does this (the view
// lives as long as the process); tests do, so that their files can be removed.
void unmap_writer(ChannelWriter& writer);

// The path as a start-up payload carries it: UTF-16LE bytes, no terminator.
std::string payload_path_bytes(const std::filesystem::path& path);

}  // namespace quarn::test_support
