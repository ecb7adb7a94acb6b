#include "quarn_shared/block_pool.h"

#include <atomic>

#include "pages.h"
#include "quarn_shared/fatal.h"

namespace quarn {
namespace {

// Each slot holds one free BLOCK_SIZE block or null. Taking is an exchange
// and giving back a compare-exchange from null, so a block has one owner at
// any time and no ABA problem can arise. Constant-initialised: usable before
// any constructor runs.
constinit std::atomic<std::byte*> g_pool[POOL_SLOTS] = {};

constexpr std::size_t PAGE_ROUND = 64 * 1024;

}  // namespace

Block acquire_block(std::size_t bytes) {
  if (bytes <= BLOCK_SIZE) {
    for (auto& slot : g_pool) {
      if (slot.load(std::memory_order_relaxed) == nullptr) continue;
      if (std::byte* p = slot.exchange(nullptr, std::memory_order_acquire)) return {p, BLOCK_SIZE};
    }
    bytes = BLOCK_SIZE;
  } else {
    if (bytes > SIZE_MAX - PAGE_ROUND) fatal_exit("out of memory");
    bytes = (bytes + PAGE_ROUND - 1) / PAGE_ROUND * PAGE_ROUND;
  }
  std::byte* p = pages::allocate(bytes);
  if (p == nullptr) fatal_exit("out of memory");
  return {p, bytes};
}

void release_block(Block block) {
  if (block.data == nullptr) return;
  if (block.size == BLOCK_SIZE) {
    for (auto& slot : g_pool) {
      std::byte* expected = nullptr;
      if (slot.compare_exchange_strong(expected, block.data, std::memory_order_release,
                                       std::memory_order_relaxed))
        return;
    }
  }
  pages::release(block.data, block.size);
}

std::size_t pooled_block_count() {
  std::size_t n = 0;
  for (auto& slot : g_pool) n += slot.load(std::memory_order_relaxed) != nullptr;
  return n;
}

struct ScratchArena::Chain {
  Chain* previous;
  std::size_t size;  // of the whole block
};

ScratchArena::~ScratchArena() {
  while (current_ != nullptr) {
    Chain* previous = current_->previous;
    release_block({reinterpret_cast<std::byte*>(current_), current_->size});
    current_ = previous;
  }
}

void ScratchArena::size_overflow() { fatal_exit("out of memory"); }

void* ScratchArena::allocate(std::size_t bytes, std::size_t align) {
  if (current_ != nullptr) {
    const std::size_t start = (used_ + align - 1) & ~(align - 1);
    if (start <= current_->size && bytes <= current_->size - start) {
      used_ = start + bytes;
      return reinterpret_cast<std::byte*>(current_) + start;
    }
  }
  // A block starts page-aligned, so the first allocation after the header
  // only needs the header rounded up to `align`.
  const std::size_t header = (sizeof(Chain) + align - 1) & ~(align - 1);
  if (bytes > SIZE_MAX - header) size_overflow();
  const Block b = acquire_block(header + bytes);
  auto* chain = reinterpret_cast<Chain*>(b.data);
  chain->previous = current_;
  chain->size = b.size;
  current_ = chain;
  used_ = header + bytes;
  return b.data + header;
}

}  // namespace quarn
