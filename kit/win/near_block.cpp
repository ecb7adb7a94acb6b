/*
 * Hands out hook slots from 64 KiB executable blocks that lie close enough to a target function
 * for 32-bit relative offsets. A reservation takes a free slot in a block already in reach, and
 * only if there is none is the address space around the target searched for a new block. The two
 * lookups go the other way, from a trampoline or a target to its slot, and answer only for live
 * slots. Blocks are added but never moved or freed, so slot pointers stay valid and readers can
 * walk the table without a lock.
 */
#include "near_block.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

namespace kit::win {
namespace {

constexpr std::uint64_t kBlockSize = 0x10000;  // the allocation granularity
constexpr std::size_t kSlotsPerBlock = kBlockSize / sizeof(HookSlot);
// 64 blocks of 64 KiB make 4 MiB at most; after that a target with no free slot in reach gets
// null.
constexpr std::size_t kMaxBlocks = 64;
// Keep blocks well inside rel32 reach of every byte of the module around the
// target, so that the module's RIP-relative data stays reachable from them.
constexpr std::uint64_t kReach = 0x70000000;

// Filled only during attach, which the transaction serialises; read without
// it by process creation, hence the count published after the entry.
std::uint8_t* g_blocks[kMaxBlocks];
std::atomic<std::size_t> g_block_count;

// Subtracts the smaller address from the larger, as unsigned values would wrap. Adding the block
// size covers the block's far end: a distance of 0x6FFF0000 gives exactly 0x70000000 and is
// refused.
bool within_reach(std::uint64_t a, std::uint64_t b) { return (a > b ? a - b : b - a) + kBlockSize < kReach; }

// Null if the range was taken since it was queried; the search then goes on.
std::uint8_t* try_alloc(std::uint64_t at) {
  return static_cast<std::uint8_t*>(
      VirtualAlloc(reinterpret_cast<void*>(at), kBlockSize, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
}

// Probes free regions nearest below the target first, then above it.
std::uint8_t* allocate_block_near(std::uint64_t target) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  const std::uint64_t lowest = std::max<std::uint64_t>(reinterpret_cast<std::uint64_t>(si.lpMinimumApplicationAddress), kBlockSize);
  const std::uint64_t highest = reinterpret_cast<std::uint64_t>(si.lpMaximumApplicationAddress);
  // For a target nearer to the bottom than kReach, target - kReach would wrap to a huge address,
  // so the search ends at lowest.
  const std::uint64_t lo = target > lowest + kReach ? target - kReach : lowest;
  const std::uint64_t hi = std::min(highest, target + kReach);
  MEMORY_BASIC_INFORMATION m;

  for (std::uint64_t at = target & ~(kBlockSize - 1); at >= lo;) {
    if (VirtualQuery(reinterpret_cast<void*>(at), &m, sizeof m) != sizeof m) break;
    const std::uint64_t base = reinterpret_cast<std::uint64_t>(m.BaseAddress);
    const std::uint64_t end = base + m.RegionSize;
    if (m.State == MEM_FREE && end - base >= kBlockSize) {
      // The highest aligned start that is not above at and leaves a whole block before the
      // region's end. Rounding down can take it below the region or the limit, hence the check
      // that follows.
      const std::uint64_t cand = std::min(at, end - kBlockSize) & ~(kBlockSize - 1);
      if (cand >= base && cand >= lo) {
        if (auto* p = try_alloc(cand)) return p;
      }
    }
    // Stops before the next step would fall below lo. From a base of 0x180000000 that step goes to
    // 0x17FFF0000.
    if (base < lo + kBlockSize) break;
    at = (base - 1) & ~(kBlockSize - 1);
  }
  for (std::uint64_t at = (target + kBlockSize) & ~(kBlockSize - 1); at + kBlockSize <= hi;) {
    if (VirtualQuery(reinterpret_cast<void*>(at), &m, sizeof m) != sizeof m) break;
    const std::uint64_t base = reinterpret_cast<std::uint64_t>(m.BaseAddress);
    const std::uint64_t end = base + m.RegionSize;
    if (m.State == MEM_FREE) {
      // Rounds up, since the region may begin off a 64 KiB boundary: 0x180021000 becomes
      // 0x180030000.
      const std::uint64_t cand = (std::max(at, base) + kBlockSize - 1) & ~(kBlockSize - 1);
      if (cand + kBlockSize <= end && cand + kBlockSize <= hi) {
        if (auto* p = try_alloc(cand)) return p;
      }
    }
    const std::uint64_t next = (end + kBlockSize - 1) & ~(kBlockSize - 1);
    // No progress means that the sum wrapped at the top of the address space; without this the
    // loop would not end.
    if (next <= at) break;
    at = next;
  }
  return nullptr;
}

HookSlot* slots(std::uint8_t* block) { return reinterpret_cast<HookSlot*>(block); }

}  // namespace

// Finding a free slot and marking it are separate steps, so callers must be serialised. The slot
// comes back reserved, which keeps it from being handed out again and hides it from the lookups
// until it is live.
HookSlot* reserve_slot_near(const std::uint8_t* target) {
  const auto t = reinterpret_cast<std::uint64_t>(target);
  const std::size_t count = g_block_count.load(std::memory_order_acquire);
  for (std::size_t b = 0; b < count; ++b) {
    if (!within_reach(reinterpret_cast<std::uint64_t>(g_blocks[b]), t)) continue;
    for (std::size_t i = 0; i < kSlotsPerBlock; ++i) {
      HookSlot& s = slots(g_blocks[b])[i];
      if (s.state == kFree) {
        s.state = kReserved;
        return &s;
      }
    }
  }
  if (g_block_count == kMaxBlocks) return nullptr;
  std::uint8_t* block = allocate_block_near(t);
  if (block == nullptr) return nullptr;
  g_blocks[g_block_count.load()] = block;  // fresh memory is zero: every slot free
  // The release store pairs with the acquire loads: a reader that sees the new count also sees the
  // block pointer written before it.
  g_block_count.store(g_block_count.load() + 1, std::memory_order_release);
  slots(block)[0].state = kReserved;
  return &slots(block)[0];
}

// Takes any address, since it is compared with the block ranges before a slot is read. The
// division finds the slot it falls in, and only the exact start of that slot's trampoline matches,
// not an address inside it.
HookSlot* slot_of_trampoline(const void* trampoline) {
  const auto* p = static_cast<const std::uint8_t*>(trampoline);
  const std::size_t count = g_block_count.load(std::memory_order_acquire);
  for (std::size_t b = 0; b < count; ++b) {
    const std::uint8_t* block = g_blocks[b];
    if (p < block || p >= block + kSlotsPerBlock * sizeof(HookSlot)) continue;
    const std::size_t index = static_cast<std::size_t>(p - block) / sizeof(HookSlot);
    HookSlot& s = slots(g_blocks[b])[index];
    if (s.trampoline == p && s.magic == kSlotMagic && s.state == kLive) return &s;
  }
  return nullptr;
}

// Searches every block without regard to distance, so it costs a pass over all slots when the
// target is not hooked.
HookSlot* live_slot_of_target(const void* target) {
  const std::size_t count = g_block_count.load(std::memory_order_acquire);
  for (std::size_t b = 0; b < count; ++b) {
    for (std::size_t i = 0; i < kSlotsPerBlock; ++i) {
      HookSlot& s = slots(g_blocks[b])[i];
      if (s.state == kLive && s.target == target) return &s;
    }
  }
  return nullptr;
}

}  // namespace kit::win
