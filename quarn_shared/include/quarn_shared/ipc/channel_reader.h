// Reading a channel after its writers have finished (the runner's side), or
// while they run, through refresh() (what a follower relies on is said in
// quarn_runner/records.h).
//
// What a reader may rely on: with bit 63 of record_count clear, the count is
// the exact number of slots claimed, and each slot below it holds either a
// published record or zero (its writer stopped between claim and publish).
// With the bit set the channel overflowed: the count is lost and only the
// published entries are known. Slot order is claim order, not offset order.
//
// The reader trusts nothing else: an entry that points outside the data area
// or whose bytes do not form the record its size announces is reported as
// damaged, with the reason, and its bytes are not used.
//
// Nor does it trust the view to be readable: a page that cannot be paged in
// (a page of the sparse file that a full disk could not provide, an in-page
// error) is read through a copy that fails instead of faulting. A record in
// such a page is damaged; a stretch of the index that cannot be read is one
// damaged entry covering its slots ("the channel file could not be read at
// offset N: disk full"), and the rest is read as usual.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn_shared/access_record.h"
#include "quarn_shared/ipc/channel.h"

namespace quarn {

enum class SlotState : std::uint8_t { Record, Unpublished, Damaged };

struct ChannelSlot {
  std::uint64_t slot = 0;
  // The last slot this one stands for: `slot` itself, except for a stretch
  // of the index that could not be read (index_unreadable), which is one
  // damaged entry from `slot` to `last_slot`.
  std::uint64_t last_slot = 0;
  SlotState state = SlotState::Unpublished;
  std::uint64_t entry = 0;  // the raw index entry (0 when it could not be read)
  bool index_unreadable = false;
  // Record only: the path in the region, its bytes read once by the reader.
  std::uint8_t mode = 0;
  std::span<const std::byte> path_bytes;  // UTF-16LE, even length, unaligned
  // Damaged only: why.
  std::string damage;

  std::uint64_t slot_count() const { return last_slot > slot ? last_slot - slot + 1 : 1; }

  std::uint32_t offset() const { return index_entry_offset(entry); }
  std::uint32_t size() const { return index_entry_size(entry); }
  // The path as UTF-16 units (a copy: the bytes may be unaligned).
  std::u16string path() const;
};

struct ChannelTally {
  std::uint64_t records = 0;
  std::uint64_t damaged = 0;
  bool overflow = false;
  // Known only when the channel did not overflow.
  std::optional<std::uint64_t> claimed;
  std::optional<std::uint64_t> unpublished;

  // Counts one slot that a walk reached, by `overflow` as set for it: false
  // for a zero slot after an overflow, which may never have been claimed and
  // is passed over (neither counted nor visited).
  bool count(const ChannelSlot& s) {
    switch (s.state) {
      case SlotState::Record: ++records; break;
      case SlotState::Damaged: damaged += s.slot_count(); break;
      case SlotState::Unpublished:
        if (overflow) return false;
        unpublished = unpublished.value_or(0) + 1;
        break;
    }
    return true;
  }
  // Once every slot below `slots` has been counted: the claimed and
  // unpublished counts, known only when the channel did not overflow.
  void close(std::uint64_t slots) {
    if (overflow) {
      claimed.reset();
      unpublished.reset();
    } else {
      claimed = slots;
      unpublished = unpublished.value_or(0);
    }
  }
};

class MappedFile;  // channel_file.h

class ChannelReader {
 public:
  // A reader over a whole channel region (the file's bytes, 8-byte aligned).
  // Not a channel (size outside the channel's range, misaligned, or a count
  // beyond the index without the overflow flag), or a header that cannot be
  // read: an error text. `read_failure` says why a page may be unreadable
  // ("disk full"), for the damage texts.
  static std::variant<ChannelReader, std::string> over(std::span<const std::byte> region,
                                                       std::string read_failure = {});
  // The same over a mapped channel file, with what the system says of it.
  static std::variant<ChannelReader, std::string> over(const MappedFile& file);

  bool overflowed() const { return overflowed_; }
  std::uint64_t byte_cursor() const { return byte_cursor_; }
  std::uint32_t capacity() const { return capacity_; }

  // The slots a walk visits: the count when it is known; after an overflow,
  // every slot that can have been handed out (each taken slot owns a distinct
  // range of at least 9 data bytes, so no more than min(cursor, capacity) / 9).
  std::uint64_t slots_to_walk() const { return walk_; }

  // Reads the header again, for a reader that follows a channel whose
  // writers are still at work (quarn_runner's ChannelFollower): the count,
  // the cursor, the flag and slots_to_walk() as they stand now. The words
  // are read whole, the count with acquire order. False, and nothing
  // changed, when the header cannot be read.
  bool refresh();

  // The slot's contents, checked; one thread at a time (the reader reads a
  // record through a buffer of its own).
  ChannelSlot slot(std::uint64_t index) const;
  // The same, except that where the index cannot be read at `index` the
  // result stands for the whole unreadable stretch from there on (up to
  // slots_to_walk()); the next slot to read is last_slot + 1.
  ChannelSlot next(std::uint64_t index) const;

  // Visits every slot below slots_to_walk() in slot order; f(const ChannelSlot&)
  // sees records, damaged entries and (unless overflowed, where a zero slot
  // may never have been claimed) unpublished slots. Returns the tally, where
  // an unreadable stretch of the index counts each of its slots as damaged.
  template <class F>
  ChannelTally walk(F&& f) const {
    ChannelTally t;
    t.overflow = overflowed_;
    for (std::uint64_t i = 0; i < walk_;) {
      const ChannelSlot s = next(i);
      i = s.last_slot + 1;
      if (t.count(s)) f(s);
    }
    t.close(walk_);
    return t;
  }

 private:
  static std::variant<ChannelReader, std::string> make(std::span<const std::byte> region, std::string read_failure,
                                                       std::filesystem::path file);
  // The damage text for bytes at `offset` of the file that cannot be read.
  std::string unreadable_at(std::uint64_t offset) const;
  // Reads the header's count and cursor (each word whole, the count with
  // acquire order); false when they cannot be read.
  bool read_header(std::uint64_t& count, std::uint64_t& cursor) const;
  // The count and cursor as read from the header.
  void set_header(std::uint64_t count, std::uint64_t cursor);
  // Whether the index entry of `index` can be read, into `entry` (one load
  // with acquire order: writers may be publishing it).
  bool read_entry(std::uint64_t index, std::uint64_t& entry) const;

  const std::byte* region_ = nullptr;
  std::uint32_t capacity_ = 0;
  std::uint64_t byte_cursor_ = 0;
  std::uint64_t walk_ = 0;
  bool overflowed_ = false;
  // Why a page may be unreadable; for a mapped file, asked of the system
  // (about its file `file_`) when a page first fails.
  mutable std::string read_failure_;
  std::filesystem::path file_;
  mutable bool volume_asked_ = false;
  std::shared_ptr<const void> guard_;  // what the fault-free copies need
  mutable std::vector<std::byte> path_;  // where a record's path is read to
};

}  // namespace quarn
