// The process table of a task: a second shared file beside the channel, which
// the runner creates when it is asked for it and names to the task through
// its own payload (PROCESS_TABLE_GUID, process_table_payload.h). The DLL in
// every traced process writes its own entry at process attach and its end at
// process detach, and, for each channel slot it claims, which entry claimed
// it. The channel itself is unchanged: the table only says who wrote each
// slot.
//
// File layout (all words little-endian):
//   0    8  magic "QPROCTBL"
//   8    4  version, 1
//   12   4  max_processes P (entries in the file)
//   16   4  string_capacity C (bytes of the string area, a multiple of 8)
//   20   4  process_count: entries claimed; past P, the processes that found
//           the table full (they have no entry, and their slots no owner)
//   24   4  string_cursor: string bytes claimed (may pass C: strings cut)
//   28   4  losses: TABLE_LOST_* bits, set by writers
//   32   8  max_slots S (owner entries: the channel's MAX_RECORDS)
//   40  24  reserved, zero
//   64      P process entries of 64 bytes (ProcessEntry below)
//   64+64P  the string area: image paths and command lines, UTF-16LE
//   64+64P+C  S owner entries of 8 bytes: for slot s, its claiming
//           process's entry index + 1 (0: no owner written), high half 0
//
// A process entry (64 bytes, at 64 + 64 * index):
//   0   4  state: 0 claimed or free, ENTRY_WRITTEN once the rest is complete
//          (stored last, with release order)
//   4   4  process id             8   4  parent's process id
//   12  4  bitness, 32 or 64      16  8  start (FILETIME: 100 ns since 1601, UTC)
//   24  8  end (FILETIME; 0: no end seen)
//   32  4  exit code (valid with END_EXIT_CODE)
//   36  4  end flags (END_*)
//   40  4  image path offset in the string area   44  4  its bytes
//   48  4  command line offset                    52  4  its bytes
//   56  4  entry flags (ENTRY_*_CUT)              60  4  reserved, zero
//
// Who writes what: the process its whole entry at attach, and at detach its
// end time (END_IN_PROCESS) and, where the system already gives it there, its
// exit code (END_EXIT_CODE). A process killed without a detach has no end in
// the table; the runner's reader fills in what the runner saw of it
// (quarn_runner/processes.h, ProcessExit). END_BY_RUNNER is kept for a
// runner that writes its own findings into the file. Owner entries are written by the
// append right after the slot is claimed, through the same store as the
// index entry (guarded in the hooks): a store that fails leaves the slot
// without an owner, which the reader reports.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "quarn_shared/access_record.h"
#include "quarn_shared/ipc/channel.h"
#include "quarn_shared/ipc/slot_owners.h"
#include "quarn_shared/ipc/windowed_channel.h"

namespace quarn {

inline constexpr char PROCESS_TABLE_MAGIC[8] = {'Q', 'P', 'R', 'O', 'C', 'T', 'B', 'L'};
inline constexpr std::uint32_t PROCESS_TABLE_VERSION = 1;

inline constexpr std::uint64_t TABLE_MAGIC_OFFSET = 0;
inline constexpr std::uint64_t TABLE_VERSION_OFFSET = 8;
inline constexpr std::uint64_t TABLE_MAX_PROCESSES_OFFSET = 12;
inline constexpr std::uint64_t TABLE_STRING_CAPACITY_OFFSET = 16;
inline constexpr std::uint64_t TABLE_PROCESS_COUNT_OFFSET = 20;
inline constexpr std::uint64_t TABLE_STRING_CURSOR_OFFSET = 24;
inline constexpr std::uint64_t TABLE_LOSSES_OFFSET = 28;
inline constexpr std::uint64_t TABLE_MAX_SLOTS_OFFSET = 32;
inline constexpr std::uint64_t TABLE_HEADER_SIZE = 64;
inline constexpr std::uint64_t PROCESS_ENTRY_SIZE = 64;

inline constexpr std::uint64_t ENTRY_STATE_OFFSET = 0;
inline constexpr std::uint64_t ENTRY_PID_OFFSET = 4;
inline constexpr std::uint64_t ENTRY_PARENT_PID_OFFSET = 8;
inline constexpr std::uint64_t ENTRY_BITS_OFFSET = 12;
inline constexpr std::uint64_t ENTRY_START_OFFSET = 16;
inline constexpr std::uint64_t ENTRY_END_OFFSET = 24;
inline constexpr std::uint64_t ENTRY_EXIT_CODE_OFFSET = 32;
inline constexpr std::uint64_t ENTRY_END_FLAGS_OFFSET = 36;
inline constexpr std::uint64_t ENTRY_IMAGE_OFFSET = 40;
inline constexpr std::uint64_t ENTRY_IMAGE_BYTES_OFFSET = 44;
inline constexpr std::uint64_t ENTRY_COMMAND_OFFSET = 48;
inline constexpr std::uint64_t ENTRY_COMMAND_BYTES_OFFSET = 52;
inline constexpr std::uint64_t ENTRY_FLAGS_OFFSET = 56;

static_assert(TABLE_MAX_SLOTS_OFFSET + 8 <= TABLE_HEADER_SIZE);
static_assert(ENTRY_FLAGS_OFFSET + 4 < PROCESS_ENTRY_SIZE);
static_assert(ENTRY_EXIT_CODE_OFFSET == ENTRY_END_OFFSET + 8 && ENTRY_END_FLAGS_OFFSET == ENTRY_END_OFFSET + 12);
static_assert(TABLE_HEADER_SIZE % 8 == 0 && PROCESS_ENTRY_SIZE % 8 == 0);

inline constexpr std::uint32_t ENTRY_WRITTEN = 1;
// The string did not fit the string area: stored empty.
inline constexpr std::uint32_t ENTRY_IMAGE_CUT = 1;
inline constexpr std::uint32_t ENTRY_COMMAND_CUT = 2;
inline constexpr std::uint32_t END_IN_PROCESS = 1;  // the process wrote its end at detach
inline constexpr std::uint32_t END_EXIT_CODE = 2;   // the exit code is known
inline constexpr std::uint32_t END_BY_RUNNER = 4;   // the runner wrote the end time
// Losses (header word 28).
inline constexpr std::uint32_t TABLE_LOST_FULL = 1;     // a process found no entry free
inline constexpr std::uint32_t TABLE_LOST_STRINGS = 2;  // a string did not fit

// What the runner creates by default: room for a large build's processes and
// their command lines; the file is sparse, so only what is written takes disk.
inline constexpr std::uint32_t DEFAULT_TABLE_PROCESSES = 16384;
inline constexpr std::uint32_t DEFAULT_TABLE_STRINGS = 32u << 20;

struct TableGeometry {
  std::uint32_t max_processes = DEFAULT_TABLE_PROCESSES;
  std::uint32_t string_capacity = DEFAULT_TABLE_STRINGS;
  std::uint64_t max_slots = MAX_RECORDS;

  constexpr std::uint64_t entries_offset() const { return TABLE_HEADER_SIZE; }
  constexpr std::uint64_t strings_offset() const { return TABLE_HEADER_SIZE + PROCESS_ENTRY_SIZE * max_processes; }
  constexpr std::uint64_t owners_offset() const { return strings_offset() + string_capacity; }
  constexpr std::uint64_t file_size() const { return owners_offset() + OWNER_ENTRY_SIZE * max_slots; }
};

static_assert(TableGeometry{}.file_size() == 64 + 64ull * 16384 + (32u << 20) + 8 * MAX_RECORDS);

// The header of a new table (the runner's, into a zeroed file of
// geometry.file_size() bytes).
void encode_table_header(std::byte* header, const TableGeometry& geometry);
// The geometry a header declares, when it is a table of this version that
// fits `file_size` bytes (string capacity a multiple of 8, sizes that do not
// wrap); none otherwise.
std::optional<TableGeometry> check_table_header(const std::byte* header, std::uint64_t file_size);

// One process entry as values.
struct ProcessEntry {
  std::uint32_t state = 0;
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  std::uint32_t bits = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint32_t exit_code = 0;
  std::uint32_t end_flags = 0;
  std::uint32_t image_offset = 0;
  std::uint32_t image_bytes = 0;
  std::uint32_t command_offset = 0;
  std::uint32_t command_bytes = 0;
  std::uint32_t flags = 0;
};
ProcessEntry decode_process_entry(const std::byte* entry);
// Everything but the state word, which the writer stores last.
void encode_process_entry(std::byte* entry, const ProcessEntry& e);

// What a process says of itself at attach.
struct ProcessFacts {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  std::uint32_t bits = 0;
  std::uint64_t start = 0;
  // Raw UTF-16LE bytes (even length), maybe in memory that can fault.
  const void* image = nullptr;
  std::uint32_t image_bytes = 0;
  const void* command = nullptr;
  std::uint32_t command_bytes = 0;
};

// A process's writer of the table. Set once at attach.
class ProcessTableWriter {
 public:
  // Over one view of the whole file, or over windows of it; none when the
  // header is not a table that fits the file.
  static std::optional<ProcessTableWriter> from_region(std::byte* view, std::uint64_t size);
  static std::optional<ProcessTableWriter> from_windows(const ChannelWindows* windows);

  // Claims an entry and writes `facts` into it through copy(dst, src, bytes)
  // (false when a byte could not be copied: the source or the table faulted)
  // and publish(u32* state, value) for the state word, stored last. Yields
  // the entry's index, or none: the table is full (flagged), or the entry
  // could not be written (left unpublished, which the reader reports).
  template <class Copy, class PublishState>
  std::optional<std::uint32_t> add_process(const ProcessFacts& facts, Copy&& copy, PublishState&& publish) const;

  // The end time, written at detach, and the exit code when the system
  // already tells it there.
  template <class Copy>
  bool end_process(std::uint32_t index, std::uint64_t end, std::optional<std::uint32_t> exit_code,
                   Copy&& copy) const;

  SlotOwners owners(std::uint32_t index) const {
    return SlotOwners{base_, windows_, geometry_.owners_offset(), geometry_.max_slots, std::uint64_t(index) + 1};
  }
  const TableGeometry& geometry() const { return geometry_; }

  void flag(std::uint32_t loss) const {
    std::atomic_ref<std::uint32_t>(*word(TABLE_LOSSES_OFFSET)).fetch_or(loss, std::memory_order_relaxed);
  }

 private:
  std::uint32_t* word(std::uint64_t offset) const { return reinterpret_cast<std::uint32_t*>(header_ + offset); }
  // `length` bytes at `offset` of the file; Span.at null when no view.
  ChannelWindows::Span reach(std::uint64_t offset, std::uint64_t length) const {
    if (windows_ == nullptr) return {base_ + offset, nullptr, 0};
    return windows_->place(offset, length);
  }
  void release(const ChannelWindows::Span& s) const {
    if (windows_ != nullptr) windows_->release(s);
  }
  // Claims room for `bytes` string bytes; none when the area is full.
  std::optional<std::uint32_t> claim_string(std::uint32_t bytes) const;
  template <class Copy>
  bool put_string(std::uint32_t offset, const void* src, std::uint32_t bytes, Copy& copy) const;

  std::byte* header_ = nullptr;
  std::byte* base_ = nullptr;
  const ChannelWindows* windows_ = nullptr;
  TableGeometry geometry_;
};

template <class Copy>
bool ProcessTableWriter::put_string(std::uint32_t offset, const void* src, std::uint32_t bytes, Copy& copy) const {
  if (bytes == 0) return true;
  const ChannelWindows::Span s = reach(geometry_.strings_offset() + offset, bytes);
  const bool ok = s.at != nullptr && copy(s.at, src, bytes);
  release(s);
  return ok;
}

template <class Copy, class PublishState>
std::optional<std::uint32_t> ProcessTableWriter::add_process(const ProcessFacts& facts, Copy&& copy,
                                                             PublishState&& publish) const {
  const std::uint32_t index =
      std::atomic_ref<std::uint32_t>(*word(TABLE_PROCESS_COUNT_OFFSET)).fetch_add(1, std::memory_order_relaxed);
  if (index >= geometry_.max_processes) {
    flag(TABLE_LOST_FULL);
    return std::nullopt;
  }
  ProcessEntry e;
  e.pid = facts.pid;
  e.parent_pid = facts.parent_pid;
  e.bits = facts.bits;
  e.start = facts.start;
  const std::uint32_t image_bytes = facts.image_bytes & ~1u;
  const std::uint32_t command_bytes = facts.command_bytes & ~1u;
  // One claim for both strings, so that a full area cuts them together.
  if (const auto at = claim_string(image_bytes + command_bytes)) {
    e.image_offset = *at;
    e.image_bytes = image_bytes;
    e.command_offset = *at + image_bytes;
    e.command_bytes = command_bytes;
    if (!put_string(e.image_offset, facts.image, image_bytes, copy) ||
        !put_string(e.command_offset, facts.command, command_bytes, copy))
      return std::nullopt;
  } else {
    e.flags = (image_bytes != 0 ? ENTRY_IMAGE_CUT : 0) | (command_bytes != 0 ? ENTRY_COMMAND_CUT : 0);
  }
  std::byte encoded[PROCESS_ENTRY_SIZE] = {};
  encode_process_entry(encoded, e);
  const std::uint64_t at = geometry_.entries_offset() + PROCESS_ENTRY_SIZE * index;
  const ChannelWindows::Span s = reach(at, PROCESS_ENTRY_SIZE);
  bool ok = s.at != nullptr && copy(s.at + 4, encoded + 4, PROCESS_ENTRY_SIZE - 4);
  // The state word is the only sign that the entry is complete.
  if (ok) ok = publish(reinterpret_cast<std::uint32_t*>(s.at + ENTRY_STATE_OFFSET), ENTRY_WRITTEN);
  release(s);
  if (!ok) return std::nullopt;
  return index;
}

template <class Copy>
bool ProcessTableWriter::end_process(std::uint32_t index, std::uint64_t end, std::optional<std::uint32_t> exit_code,
                                     Copy&& copy) const {
  if (index >= geometry_.max_processes) return false;
  // End, exit code and end flags lie back to back (24..39): one copy. The
  // process is the entry's only writer while it runs, and the reader reads
  // the entry after the task.
  std::byte bytes[16] = {};
  store_u64_le(bytes, end);
  store_u32_le(bytes + 8, exit_code.value_or(0));
  store_u32_le(bytes + 12, END_IN_PROCESS | (exit_code ? END_EXIT_CODE : 0));
  const std::uint64_t at = geometry_.entries_offset() + PROCESS_ENTRY_SIZE * index;
  const ChannelWindows::Span s = reach(at, PROCESS_ENTRY_SIZE);
  if (s.at == nullptr) return false;
  const bool ok = copy(s.at + ENTRY_END_OFFSET, bytes, 16);
  release(s);
  return ok;
}

}  // namespace quarn
