// The shared-memory access channel: one file that the runner creates, every
// traced process maps (in windows, windowed_channel.h), and every hook
// appends to without locks.
//
// Region layout (all words little-endian):
//   0           i64  record_count  bits 0-62 slots claimed; bit 63 OVERFLOW_FLAG
//   8           u64  byte_cursor   data-area bytes claimed
//   16          MAX_RECORDS x u64  index: offset (bits 0-31) | size << 32
//   0x20000010  data area          entries packed back to back, unaligned
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "quarn_shared/access_record.h"
#include "quarn_shared/ipc/slot_owners.h"
#include "quarn_shared/ipc/windowed_channel.h"

namespace quarn {

inline constexpr std::uint64_t HEADER_RECORD_COUNT_OFFSET = 0;
inline constexpr std::uint64_t HEADER_BYTE_CURSOR_OFFSET = 8;
inline constexpr std::uint64_t INDEX_OFFSET = 16;
inline constexpr std::uint64_t MAX_RECORDS = 0x4000000;
inline constexpr std::uint64_t DATA_AREA_OFFSET = INDEX_OFFSET + 8 * MAX_RECORDS;
inline constexpr std::uint64_t OVERFLOW_FLAG = 0x8000000000000000ull;
// The smallest and largest usable files: the data area's size must fit in 32 bits.
inline constexpr std::uint64_t MIN_CHANNEL_SIZE = DATA_AREA_OFFSET;
inline constexpr std::uint64_t MAX_CHANNEL_SIZE = DATA_AREA_OFFSET + 0xFFFFFFFFull;

static_assert(DATA_AREA_OFFSET == 0x20000010);
static_assert(MIN_CHANNEL_SIZE == 536'870'928);
static_assert(MAX_CHANNEL_SIZE == 4'831'838'223);

// Index entry: offset in the data area (low 32 bits), entry size (high 32).
constexpr std::uint64_t make_index_entry(std::uint32_t offset, std::uint32_t size) {
  return std::uint64_t(offset) | (std::uint64_t(size) << 32);
}
constexpr std::uint32_t index_entry_offset(std::uint64_t e) { return std::uint32_t(e); }
constexpr std::uint32_t index_entry_size(std::uint64_t e) { return std::uint32_t(e >> 32); }

// What a fill reports about the record it was to write.
enum class FillResult : std::uint8_t {
  Written,           // complete: publish it
  SourceUnreadable,  // the caller's bytes could not be read: no access to
                     // record (the system rejects such a call); the slot stays
                     // unpublished, as a stopped writer's would
  ChannelFault,      // the channel's own memory could not be written (an
                     // in-page error of the file, a view made read-only): an
                     // access went unrecorded, so the channel is flagged
};

// How an index entry is published by default: one 8-byte store with release
// order, after the record's bytes.
struct ReleaseStore {
  bool operator()(std::uint64_t* entry_address, std::uint64_t entry) const {
    std::atomic_ref<std::uint64_t>(*entry_address).store(entry, std::memory_order_release);
    return true;
  }
};

// Why a mapped region cannot serve as a channel.
enum class RegionCheck {
  Ok,
  CannotHold,   // too small, data area of 2^32 bytes or more, or view not 8-aligned
  Overflowed,   // OVERFLOW_FLAG already set: the process runs without recording
};

// The process's writer. Set once before any hook exists and read-only after,
// so hooks read it without synchronisation. A null header is the no-channel
// writer: appends do nothing.
//
// A writer over one view of the whole file (from_region: the runner's tools
// and tests) has index and data as pointers into that view. A traced
// process's writer (open) reaches index and data through `windows`
// (windowed_channel.h), in both widths: a 32-bit address space cannot be
// relied on to hold the whole file, and in a 64-bit one the system's cost of
// mapping a view grows with its length. Then header is window 0, index and
// data are null, and view is window 0 too.
struct ChannelWriter {
  std::byte* header = nullptr;
  std::byte* index = nullptr;
  std::uint64_t max_records = MAX_RECORDS;
  std::byte* data = nullptr;
  std::uint32_t capacity = 0;
  void* view = nullptr;
  std::uint64_t view_size = 0;
  const ChannelWindows* windows = nullptr;
  // Set when the runner asked for the process table (process_table.h): each
  // claimed slot's owner entry names this process. Null: nothing is stored.
  const SlotOwners* owners = nullptr;

  bool is_open() const { return header != nullptr; }

  // Opens and maps the channel file named by `path` (`bytes` raw UTF-16LE
  // bytes, no terminator, as the start-up payload carries it) and yields the
  // open writer, or the no-channel writer when the file or its directory does
  // not exist or the channel has already overflowed. Every other failure ends
  // the process through fatal_exit with its message (see channel_open.h, whose
  // try_open_channel_windowed is the same step as a value). Called once, at
  // process attach; the windows are never unmapped.
  static ChannelWriter open(const std::byte* path, std::uint64_t bytes);

  // Size, alignment and flag checks over a mapped region of `size` bytes; on
  // Ok, `out` is the open writer for it. The region is neither cleared nor
  // written: the runner zeroed it when it made the file.
  static RegionCheck from_region(void* view, std::uint64_t size, ChannelWriter& out);
  // The same checks for a file reached through windows; on Ok, `out` writes
  // through them. The windows are not destroyed on a refusal.
  static RegionCheck from_windows(const ChannelWindows* windows, ChannelWriter& out);

  // Claims `size` bytes and one slot, lets fill(std::byte*) write exactly
  // `size` bytes there, then publishes the index entry through
  // publish(entry_address, entry), which returns false when the store could
  // not be made; the slot's owner entry, when there are owners, is stored
  // through publish too, right after the claim. A fill may return a FillResult: SourceUnreadable leaves the
  // slot unpublished, ChannelFault (and a failed publish) sets OVERFLOW_FLAG.
  // Never fails towards the caller: a record that cannot be placed or written
  // sets OVERFLOW_FLAG.
  template <class Fill, class Publish = ReleaseStore>
  void append(std::uint64_t size, Fill&& fill, Publish&& publish = {}) const {
    if (header == nullptr) return;
    if (size > 0xFFFFFFFFull) {
      set_overflow();
      return;
    }
    const std::uint64_t offset = byte_cursor().fetch_add(size, std::memory_order_relaxed);
    // offset + size cannot wrap in 64 bits here (both below 2^32 once checked).
    if (offset > 0xFFFFFFFFull || offset + size > 0xFFFFFFFFull || offset + size > capacity) {
      set_overflow();
      return;
    }
    const std::int64_t slot = record_count().fetch_add(1, std::memory_order_relaxed);
    if (slot < 0) return;  // flagged by another writer: drop silently
    if (std::uint64_t(slot) >= max_records) {
      set_overflow();
      return;
    }
    // The owner first, so that a writer stopped inside its fill still has
    // one. A store that cannot be made leaves the slot without an owner, which
    // the table's reader reports; the record itself goes on.
    if (owners != nullptr) {
      if (std::uint64_t* owner = owners->entry_for(std::uint64_t(slot))) publish(owner, owners->owner);
    }
    std::byte* entry = nullptr;
    ChannelWindows::Span place;
    if (windows == nullptr) {
      entry = index + 8 * std::uint64_t(slot);
      place.at = data + offset;
    } else {
      // A window that cannot be mapped loses the record like a full channel.
      // The slot is below MAX_RECORDS, so its entry's offset fits in 32 bits.
      entry = windows->place_entry(std::uint32_t(INDEX_OFFSET) + 8 * std::uint32_t(slot));
      place = windows->place(DATA_AREA_OFFSET + offset, size);
      if (entry == nullptr || place.at == nullptr) {
        windows->release(place);
        set_overflow();
        return;
      }
    }
    FillResult filled = FillResult::Written;
    if constexpr (std::is_same_v<std::invoke_result_t<Fill&, std::byte*>, FillResult>) {
      filled = fill(place.at);
    } else {
      fill(place.at);
    }
    if (windows != nullptr) windows->release(place);
    switch (filled) {
      case FillResult::Written:
        break;
      case FillResult::SourceUnreadable:
        return;
      case FillResult::ChannelFault:
        set_overflow();
        return;
    }
    // The index entry is stored last: a non-zero entry is the only sign that
    // the record's bytes are complete.
    if (!publish(reinterpret_cast<std::uint64_t*>(entry), make_index_entry(std::uint32_t(offset), std::uint32_t(size))))
      set_overflow();
  }

  // Encodes an AccessRecord for `units` path units with ordinary stores, for
  // writers whose channel memory cannot fault on them (the runner's tools and
  // tests); the hooks write theirs through guarded stores instead.
  void append_record(AccessMode mode, const char16_t* path, std::size_t units) const {
    append(record_size(units), [&](std::byte* dst) { encode_record(dst, mode, path, units); });
  }

  // The channel's one signal that records were lost or could not be made:
  // the whole word becomes OVERFLOW_FLAG, so the count it held is lost on
  // purpose and every later fetch-and-add yields a negative slot (later
  // records stop). Does nothing for the no-channel writer.
  void set_overflow() const {
    if (header == nullptr) return;
    record_count().store(static_cast<std::int64_t>(OVERFLOW_FLAG), std::memory_order_relaxed);
  }

 private:
  std::atomic_ref<std::int64_t> record_count() const {
    return std::atomic_ref<std::int64_t>(*reinterpret_cast<std::int64_t*>(header + HEADER_RECORD_COUNT_OFFSET));
  }
  std::atomic_ref<std::uint64_t> byte_cursor() const {
    return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(header + HEADER_BYTE_CURSOR_OFFSET));
  }
};

}  // namespace quarn
