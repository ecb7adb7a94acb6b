/*
 * Exercises the block pool and the scratch arena built on it. The pool is shared by the whole
 * process, so its count carries over from one test to the next; each test therefore forces a known
 * count, compares with an earlier one or checks only an upper bound.
 */
#include "quarn_shared/block_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <thread>
#include <vector>

namespace quarn {
namespace {

TEST(BlockPool, GivenBackBlocksAreReusedUpToThePoolSize) {
  std::vector<Block> blocks;
  // Six blocks more than the pool has slots: whatever it held before, the releases below fill it
  // and leave a surplus.
  for (std::size_t i = 0; i < POOL_SLOTS + 6; ++i) blocks.push_back(acquire_block(100));
  for (const Block& b : blocks) {
    EXPECT_EQ(b.size, BLOCK_SIZE);
    std::memset(b.data, 0x5A, b.size);  // the whole block is ours
  }
  for (const Block& b : blocks) release_block(b);
  EXPECT_EQ(pooled_block_count(), POOL_SLOTS);
  const Block again = acquire_block(BLOCK_SIZE);
  EXPECT_EQ(pooled_block_count(), POOL_SLOTS - 1);
  bool from_pool = false;
  for (const Block& b : blocks) from_pool |= b.data == again.data;
  EXPECT_TRUE(from_pool);
  release_block(again);
}

TEST(BlockPool, LargeBlocksGoBackToTheSystem) {
  const std::size_t before = pooled_block_count();
  const Block big = acquire_block(BLOCK_SIZE + 1);
  EXPECT_GE(big.size, BLOCK_SIZE + 1);
  std::memset(big.data, 1, big.size);
  release_block(big);
  EXPECT_EQ(pooled_block_count(), before);
}

TEST(ScratchArena, AllocationsAreAlignedDisjointAndSpanBlocks) {
  ScratchArena arena;
  std::vector<std::pair<unsigned char*, std::size_t>> got;
  const std::size_t sizes[] = {1, 3, 64, 7, 40000, 30000, 200000, 5, BLOCK_SIZE};
  const std::size_t aligns[] = {1, 2, 8, 16, 64};
  std::size_t k = 0;
  for (std::size_t n : sizes) {
    const std::size_t align = aligns[k++ % 5];
    auto* p = static_cast<unsigned char*>(arena.allocate(n, align));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u);
    // k was already advanced, so the first allocation is filled with 1. The fills are checked only
    // after the last allocation, when any overlap would have overwritten an earlier one.
    std::memset(p, int(k), n);
    got.emplace_back(p, n);
  }
  k = 0;
  for (auto [p, n] : got) {
    ++k;
    // Sampling every 997th byte keeps this quick; the last byte is checked apart because the
    // stride can miss it.
    for (std::size_t i = 0; i < n; i += 997) ASSERT_EQ(p[i], (unsigned char)k);
    ASSERT_EQ(p[n - 1], (unsigned char)k);
  }
  wchar_t* w = arena.allocate_array<wchar_t>(261);
  w[260] = L'\0';
}

TEST(ScratchArena, BlocksReturnToThePoolWhenTheArenaEnds) {
  while (pooled_block_count() != 0) (void)acquire_block(1);  // empty the pool (leaks a few blocks)
  {
    ScratchArena arena;
    arena.allocate(100);
    arena.allocate(BLOCK_SIZE - 100);  // second block
  }
  EXPECT_EQ(pooled_block_count(), 2u);
}

// Threads take and give back blocks at once: a block never has two holders.
// Labelled for TSan.
TEST(BlockPool, ConcurrentAcquireAndReleaseNeverShareABlock) {
  constexpr int THREADS = 6;
  constexpr int ROUNDS = 3000;
  std::atomic<bool> shared{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t, &shared] {
      for (int i = 0; i < ROUNDS; ++i) {
        ScratchArena arena;
        // volatile forces a real load on each of the eight reads, so a write by another holder of
        // the block can be seen.
        auto* p = static_cast<volatile int*>(arena.allocate(64));
        *p = t;
        for (int k = 0; k < 8; ++k)
          if (*p != t) shared = true;
        if (i % 7 == 0) arena.allocate(BLOCK_SIZE);  // a second, pooled block
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(shared);
  EXPECT_LE(pooled_block_count(), POOL_SLOTS);
}

}  // namespace
}  // namespace quarn
