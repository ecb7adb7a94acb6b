// A private block allocator for short-lived buffers on the tracing side. Its
// one user is the channel open (the wide copy of the channel path); the hooks'
// path buffers live on the stack or the process heap (winapi_utils).
//
// It never touches the process heap, which may be locked or not yet usable
// when we run (inside DllMain, or inside a hook that interrupted the heap):
// blocks of BLOCK_SIZE come straight from the page allocator (VirtualAlloc
// on Windows, mmap elsewhere), are handed out by bumping a pointer, and when
// given back go to a lock-free pool of POOL_SLOTS blocks, or back to the
// system when the pool is full or the block was larger than BLOCK_SIZE.
// Taking a block from the pool is one atomic exchange: no lock, no system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace quarn {

inline constexpr std::size_t BLOCK_SIZE = 64 * 1024;
inline constexpr std::size_t POOL_SLOTS = 64;

struct Block {
  std::byte* data = nullptr;
  std::size_t size = 0;
};

// A block of at least `bytes` bytes (BLOCK_SIZE when it fits, else a rounded-up
// block of its own). Ends the process when the system has no memory left.
Block acquire_block(std::size_t bytes);
// Gives a block from acquire_block back.
void release_block(Block block);

// How many blocks the pool holds now (for tests).
std::size_t pooled_block_count();

// A bump allocator over pooled blocks. Everything it handed out is given back
// at once when it is destroyed; single-threaded (one per scope or thread).
class ScratchArena {
 public:
  ScratchArena() noexcept = default;
  ~ScratchArena();
  ScratchArena(const ScratchArena&) = delete;
  ScratchArena& operator=(const ScratchArena&) = delete;

  // Never null: ends the process on memory exhaustion or a size overflow.
  // `align` must be a power of two no larger than 64.
  void* allocate(std::size_t bytes, std::size_t align = alignof(std::max_align_t));

  template <class T>
  T* allocate_array(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) size_overflow();
    return static_cast<T*>(allocate(n * sizeof(T), alignof(T)));
  }

 private:
  [[noreturn]] static void size_overflow();
  struct Chain;         // header at the start of every block the arena owns
  Chain* current_ = nullptr;
  std::size_t used_ = 0;  // bytes used in the current block, header included
};

}  // namespace quarn
