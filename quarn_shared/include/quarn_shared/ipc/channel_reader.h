// Reading a channel after its writers have finished (the runner's side).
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
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "quarn_shared/access_record.h"
#include "quarn_shared/ipc/channel.h"

namespace quarn {

enum class SlotState : std::uint8_t { Record, Unpublished, Damaged };

struct ChannelSlot {
  std::uint64_t slot = 0;
  SlotState state = SlotState::Unpublished;
  std::uint64_t entry = 0;  // the raw index entry
  // Record only:
  std::uint8_t mode = 0;
  std::span<const std::byte> path_bytes;  // UTF-16LE, even length, unaligned
  // Damaged only: why (a static text).
  std::string_view damage;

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
};

class ChannelReader {
 public:
  // A reader over a whole channel region (the file's bytes, 8-byte aligned).
  // Not a channel (size outside the channel's range, misaligned, or a count
  // beyond the index without the overflow flag): an error text.
  static std::variant<ChannelReader, std::string> over(std::span<const std::byte> region);

  bool overflowed() const { return overflowed_; }
  std::uint64_t byte_cursor() const { return byte_cursor_; }
  std::uint32_t capacity() const { return capacity_; }

  // The slots a walk visits: the count when it is known; after an overflow,
  // every slot that can have been handed out (each taken slot owns a distinct
  // range of at least 9 data bytes, so no more than min(cursor, capacity) / 9).
  std::uint64_t slots_to_walk() const { return walk_; }

  // The slot's contents, checked.
  ChannelSlot slot(std::uint64_t index) const;

  // Visits every slot below slots_to_walk() in slot order; f(const ChannelSlot&)
  // sees records, damaged entries and (unless overflowed, where a zero slot
  // may never have been claimed) unpublished slots. Returns the tally.
  template <class F>
  ChannelTally walk(F&& f) const {
    ChannelTally t;
    t.overflow = overflowed_;
    std::uint64_t unpublished = 0;
    for (std::uint64_t i = 0; i < walk_; ++i) {
      const ChannelSlot s = slot(i);
      switch (s.state) {
        case SlotState::Record: ++t.records; break;
        case SlotState::Damaged: ++t.damaged; break;
        case SlotState::Unpublished:
          if (overflowed_) continue;
          ++unpublished;
          break;
      }
      f(s);
    }
    if (!overflowed_) {
      t.claimed = walk_;
      t.unpublished = unpublished;
    }
    return t;
  }

 private:
  const std::byte* region_ = nullptr;
  std::uint32_t capacity_ = 0;
  std::uint64_t byte_cursor_ = 0;
  std::uint64_t walk_ = 0;
  bool overflowed_ = false;
};

}  // namespace quarn
