// make_unreadable (crafted_channel.h), in a file of its own: it fails the
// test through GoogleTest, which the benchmarks and fuzzers that use the
// regions do not link.
#include <gtest/gtest.h>

#include "support/crafted_channel.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace quarn::test_support {

void make_unreadable(std::byte* at, std::uint64_t bytes) {
#ifdef _WIN32
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(at, SIZE_T(bytes), PAGE_NOACCESS, &old));
#else
  ASSERT_EQ(::mprotect(at, bytes, PROT_NONE), 0);
#endif
}

}  // namespace quarn::test_support
