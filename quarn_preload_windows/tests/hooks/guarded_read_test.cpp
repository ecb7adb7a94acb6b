#include "windows/winapi_utils/guarded_read.h"

#include <gtest/gtest.h>

#include <cstring>

#include "nt_calls.h"

namespace quarn::test {
namespace {

TEST(GuardedRead, CopiesReadableMemory) {
  install_fault_guard();
  char src[37], dst[37] = {};
  for (int i = 0; i < 37; ++i) src[i] = char(i + 1);
  for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 37u}) {
    std::memset(dst, 0, sizeof dst);
    EXPECT_EQ(quarn_guarded_copy(dst, src, n), 0u) << n;
    EXPECT_EQ(std::memcmp(dst, src, n), 0) << n;
    EXPECT_EQ(dst[n < 37 ? n : 36], n < 37 ? 0 : src[36]) << "no byte past n";
  }
}

// Every length the copy's 16-byte blocks, overlapping tails and single bytes
// can meet, at every offset within a block: the bytes arrive and nothing
// around them is touched.
TEST(GuardedRead, CopiesEveryLengthAndOffset) {
  install_fault_guard();
  char src[96];
  for (int i = 0; i < 96; ++i) src[i] = char(i + 1);
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t n = 0; n <= 64; ++n) {
      char dst[96];
      std::memset(dst, 0x55, sizeof dst);
      ASSERT_EQ(quarn_guarded_copy(dst + offset, src + 15 - offset, n), 0u) << offset << " " << n;
      ASSERT_EQ(std::memcmp(dst + offset, src + 15 - offset, n), 0) << offset << " " << n;
      for (std::size_t i = 0; i < sizeof dst; ++i)
        if (i < offset || i >= offset + n) {
          ASSERT_EQ(dst[i], 0x55) << offset << " " << n << " byte " << i;
        }
    }
  }
}

TEST(GuardedRead, FaultsBecomeUnreadable) {
  install_fault_guard();
  UnmappedTail tail;
  char dst[64];
  EXPECT_EQ(quarn_guarded_copy(dst, nullptr, 4), UNREADABLE);
  EXPECT_EQ(quarn_guarded_copy(dst, tail.end(), 1), UNREADABLE);
  EXPECT_EQ(quarn_guarded_copy(dst, tail.end() - 8, 9), UNREADABLE);   // the ninth byte faults
  EXPECT_EQ(quarn_guarded_copy(dst, tail.end() - 8, 8), 0u);           // exactly up to the end
  // A fault on the destination is told apart from one on the source.
  EXPECT_EQ(quarn_guarded_copy(tail.end(), dst, 1), UNWRITABLE);
  EXPECT_EQ(quarn_guarded_copy(tail.end() - 8, dst, 9), UNWRITABLE);  // the ninth byte
  EXPECT_EQ(quarn_guarded_copy(tail.end() - 16, dst, 24), UNWRITABLE);  // a whole word
  EXPECT_EQ(quarn_guarded_copy(tail.end() - 8, tail.end() - 8, 9), UNREADABLE);  // the read comes first
  auto* units = reinterpret_cast<char16_t*>(tail.end()) - 3;
  units[0] = u'a', units[1] = u'*', units[2] = u'b';
  EXPECT_EQ(quarn_guarded_find_first(units, 3, u'\0'), 3u);
  EXPECT_EQ(quarn_guarded_find_first(units, 4, u'\0'), UNREADABLE);
  EXPECT_EQ(quarn_guarded_find_first(units, 4, u'*'), 1u);  // found before the fault
  EXPECT_EQ(quarn_guarded_find_last(units, 3, u'*', u'*'), 2u);
  EXPECT_EQ(quarn_guarded_find_last(units, 3, u'x', u'y'), 0u);
  EXPECT_EQ(quarn_guarded_find_last(units + 1, 3, u'x', u'y'), UNREADABLE);
  EXPECT_EQ(quarn_guarded_scan_name(units, 3), 3u | 2u << NAME_SCAN_SHIFT);
  EXPECT_EQ(quarn_guarded_scan_name(units, 4), UNREADABLE);
  units[2] = u'\0';
  EXPECT_EQ(quarn_guarded_scan_name(units, 4), 2u | 2u << NAME_SCAN_SHIFT);  // the NUL comes before the fault
  // Recovery leaves nothing behind: a good read right after works.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(quarn_guarded_copy(dst, tail.end(), 2), UNREADABLE);
  EXPECT_EQ(quarn_guarded_copy(dst, units, 6), 0u);
}

TEST(GuardedRead, StoreOfAnIndexEntry) {
  install_fault_guard();
  UnmappedTail tail;
  auto* word = reinterpret_cast<std::uint64_t*>(tail.end() - 8);
  EXPECT_EQ(quarn_guarded_store64(word, 0x1122334455667788ull), 0u);
  EXPECT_EQ(*word, 0x1122334455667788ull);
  EXPECT_EQ(quarn_guarded_store64(word + 1, 1), UNWRITABLE);
  EXPECT_TRUE(GuardedUnits::publish(word, 5));
  EXPECT_FALSE(GuardedUnits::publish(word + 1, 5));
}

// A read-only page (a channel view that cannot be written) faults only on
// the destination side.
TEST(GuardedRead, ReadOnlyDestination) {
  install_fault_guard();
  auto* page = static_cast<char*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  page[0] = 'x';
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(page, 4096, PAGE_READONLY, &old));
  char buffer[16] = {};
  EXPECT_EQ(quarn_guarded_copy(buffer, page, 16), 0u);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(quarn_guarded_copy(page, buffer, 16), UNWRITABLE);
  EXPECT_EQ(quarn_guarded_store64(page + 8, 1), UNWRITABLE);
  VirtualFree(page, 0, MEM_RELEASE);
}

// A guard page that a read meets is the program's: the read reports it
// unreadable and the page keeps its guard, so the program's own next touch
// still raises the exception it set the guard for.
TEST(GuardedRead, GuardPageKeepsItsGuard) {
  install_fault_guard();
  auto* page = static_cast<char*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD));
  ASSERT_NE(page, nullptr);
  char buffer[8];
  SetLastError(1234);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(quarn_guarded_copy(buffer, page, 8), UNREADABLE) << i;
    MEMORY_BASIC_INFORMATION m;
    ASSERT_EQ(VirtualQuery(page, &m, sizeof m), sizeof m);
    EXPECT_TRUE(m.Protect & PAGE_GUARD) << i;
  }
  EXPECT_EQ(quarn_guarded_find_first(reinterpret_cast<char16_t*>(page), 4, u'\0'), UNREADABLE);
  EXPECT_EQ(GetLastError(), 1234u);
  VirtualFree(page, 0, MEM_RELEASE);
}

// The scans against the plain reader over every start alignment, length and
// match position that the 8-unit blocks can meet.
TEST(GuardedRead, ScansAgreeWithThePlainReader) {
  install_fault_guard();
  alignas(16) char16_t buffer[64];
  for (std::size_t start = 0; start < 9; ++start) {
    for (std::size_t n = 0; start + n <= 40; ++n) {
      char16_t* p = buffer + start;
      for (std::size_t at = 0; at <= n; ++at) {
        for (std::size_t i = 0; i < 64; ++i) buffer[i] = u'a';
        if (at < n) p[at] = u'*';
        if (at > 1) p[at / 2] = u'*';
        if (at + 3 < n) p[at + 3] = u'\\';
        ASSERT_EQ(quarn_guarded_find_first(p, n, u'*'), PlainUnits::find_first(p, n, u'*')) << start << " " << n << " " << at;
        ASSERT_EQ(quarn_guarded_find_first(p, n, u'\\'), PlainUnits::find_first(p, n, u'\\'));
        ASSERT_EQ(quarn_guarded_find_last(p, n, u'*', u'*'), PlainUnits::find_last(p, n, u'*', u'*')) << start << " " << n << " " << at;
        ASSERT_EQ(quarn_guarded_find_last(p, n, u'/', u'\\'), PlainUnits::find_last(p, n, u'/', u'\\'));
        ASSERT_EQ(quarn_guarded_find_last(p, n, u'x', u'y'), 0u);
        ASSERT_EQ(quarn_guarded_scan_name(p, n), PlainUnits::scan_name(p, n)) << start << " " << n << " " << at;
        // A NUL anywhere: the cut, and only the `*` before it count.
        for (std::size_t nul = 0; nul < n; ++nul) {
          const char16_t kept = p[nul];
          p[nul] = u'\0';
          ASSERT_EQ(quarn_guarded_scan_name(p, n), PlainUnits::scan_name(p, n)) << start << " " << n << " " << at << " " << nul;
          p[nul] = kept;
        }
      }
    }
  }
}

// A name that ends exactly at the end of readable memory is read whole, with
// blocks up to the very last unit; one unit more faults.
TEST(GuardedRead, ScansStopAtTheEndOfTheRange) {
  install_fault_guard();
  UnmappedTail tail;
  for (std::size_t n : {1u, 7u, 8u, 9u, 16u, 33u}) {
    auto* p = reinterpret_cast<char16_t*>(tail.end()) - n;
    for (std::size_t i = 0; i < n; ++i) p[i] = u'a';
    EXPECT_EQ(quarn_guarded_find_first(p, n, u'\0'), n);
    EXPECT_EQ(quarn_guarded_find_last(p, n, u'*', u'/'), 0u);
    EXPECT_EQ(quarn_guarded_find_first(p, n + 1, u'\0'), UNREADABLE);
    EXPECT_EQ(quarn_guarded_find_last(p + 1, n, u'*', u'/'), UNREADABLE);
    EXPECT_EQ(quarn_guarded_scan_name(p, n), n);
    EXPECT_EQ(quarn_guarded_scan_name(p, n + 1), UNREADABLE);
    EXPECT_EQ(quarn_guarded_scan_name(p + 1, n), UNREADABLE);
  }
}

}  // namespace
}  // namespace quarn::test
