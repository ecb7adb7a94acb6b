// Which process claimed each slot of a channel: the process table's owner
// entries (process_table.h has the file's layout), as the append reaches
// them. Apart from process_table.h so that the channel's writer can hold one
// without the table's other parts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarn_shared/ipc/windowed_channel.h"

namespace quarn {

// One owner entry per slot: the claiming process's entry index + 1 in the low
// 32 bits (0: no owner written), the high 32 zero.
inline constexpr std::uint64_t OWNER_ENTRY_SIZE = 8;

// The owner entries of one process: what the append stores for each slot it
// claims. Reached through one view of the whole table (base) or through
// windows of the file (a traced process).
struct SlotOwners {
  std::byte* base = nullptr;
  const ChannelWindows* windows = nullptr;
  std::uint64_t owners_offset = 0;
  std::uint64_t max_slots = 0;
  std::uint64_t owner = 0;  // this process's entry index + 1

  // Where slot `slot`'s owner entry is, or null (past the table's slots, or
  // no view of it could be had). 8-aligned: it never needs a view of its own.
  std::uint64_t* entry_for(std::uint64_t slot) const {
    if (slot >= max_slots) return nullptr;
    const std::uint64_t at = owners_offset + OWNER_ENTRY_SIZE * slot;
    if (windows == nullptr) return reinterpret_cast<std::uint64_t*>(base + at);
    if (at <= 0xFFFFFFFFull - OWNER_ENTRY_SIZE) return reinterpret_cast<std::uint64_t*>(windows->place_entry(std::uint32_t(at)));
    return reinterpret_cast<std::uint64_t*>(windows->place(at, OWNER_ENTRY_SIZE).at);
  }
};

}  // namespace quarn
