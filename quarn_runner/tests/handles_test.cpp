// Handles used from many threads at once: a handle closed while other threads
// use it stays valid for their calls, and after its close every call refuses
// it; no two live handles are ever the same number. Runs under TSan too.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "quarn_runner/quarn_runner.h"
#include "support/files.h"

namespace {

TEST(QuarnRunnerHandles, UseAndCloseFromManyThreads) {
  quarn::test_support::TempDir dir;
  const std::string path = (dir.path() / "h.channel").string();
  quarn_channel* channel = nullptr;
  ASSERT_EQ(quarn_channel_create(path.c_str(), QUARN_CHANNEL_MIN_SIZE, &channel, nullptr), QUARN_OK);

  constexpr int THREADS = 8;
  constexpr int ROUNDS = 200;
  std::atomic<int> wrong{0};
  std::atomic<bool> closed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < ROUNDS; ++i) {
        const bool was_closed = closed.load();
        quarn_records* records = nullptr;
        const quarn_status s = quarn_records_open(channel, &records, nullptr);
        // Before the close every open works; after it, every one is refused.
        if (s == QUARN_OK) {
          if (was_closed) ++wrong;
          quarn_record r;
          int32_t has = 1;
          if (quarn_records_next(records, &r, &has, nullptr) != QUARN_OK || has != 0) ++wrong;
          if (quarn_records_close(records, nullptr) != QUARN_OK) ++wrong;
        } else if (s != QUARN_ERR_BAD_HANDLE || records != nullptr) {
          ++wrong;
        }
      }
    });
  }
  std::this_thread::yield();
  ASSERT_EQ(quarn_channel_close(channel, nullptr), QUARN_OK);
  closed = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  const char* p = nullptr;
  EXPECT_EQ(quarn_channel_path(channel, &p, nullptr), QUARN_ERR_BAD_HANDLE);
}

TEST(QuarnRunnerHandles, NeverTheSameNumberTwice) {
  quarn::test_support::TempDir dir;
  const std::string path = (dir.path() / "n.channel").string();
  quarn_channel* channel = nullptr;
  ASSERT_EQ(quarn_channel_create(path.c_str(), QUARN_CHANNEL_MIN_SIZE, &channel, nullptr), QUARN_OK);
  std::set<quarn_records*> seen;
  for (int i = 0; i < 1000; ++i) {
    quarn_records* records = nullptr;
    ASSERT_EQ(quarn_records_open(channel, &records, nullptr), QUARN_OK);
    // A closed handle's number is not handed out again, so a stale copy can
    // never reach a newer object.
    EXPECT_TRUE(seen.insert(records).second);
    quarn_records_close(records, nullptr);
  }
  quarn_channel_close(channel, nullptr);
}

}  // namespace
