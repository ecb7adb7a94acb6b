#include "windows/winapi_utils/handle_path_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quarn {
namespace {

// A buffer like WidePathBuf.
struct Buffer {
  std::u16string units = std::u16string(260, u'\0');
  std::size_t units_used = 0;
  char16_t* data() { return units.data(); }
  std::size_t size() const { return units_used; }
  std::size_t capacity() const { return units.size(); }
  void reserve(std::size_t n) {
    if (n > units.size()) units.resize(n);
  }
  void set_size(std::size_t n) { units_used = n; }
  std::u16string path() const { return units.substr(0, units_used); }
};

using Cache = HandlePathCache<2, 16>;

// The system's answer for a handle, counted.
struct System {
  std::u16string path = u"\\\\?\\C:\\dir";
  std::uint32_t error = 0;
  int calls = 0;
  std::uint32_t operator()(Buffer& out) {
    ++calls;
    if (error != 0) return error;
    out.reserve(path.size());
    path.copy(out.data(), path.size());
    out.set_size(path.size());
    return 0;
  }
};

std::u16string path_of(Cache& cache, std::uintptr_t handle, System& system, std::uint32_t* error = nullptr) {
  Buffer out;
  const std::uint32_t e = cache.path_of(handle, out, [&](Buffer& b) { return system(b); });
  if (error != nullptr) *error = e;
  return e == 0 ? out.path() : u"";
}

TEST(HandlePathCache, WhenTheSystemIsAskedAgain) {
  struct Case {
    const char* what;
    void (*between)(Cache&, System&);  // after the first answer
    int calls;                          // the system's answers for two asks
  } cases[] = {
      {"the same open handle", [](Cache&, System&) {}, 1},
      {"the handle closed", [](Cache& c, System&) { c.closing(8); c.settled(); }, 2},
      {"another handle closed", [](Cache& c, System&) { c.closing(12); c.settled(); }, 1},
      {"something renamed", [](Cache& c, System&) { c.paths_changing(); c.settled(); }, 2},
      {"two other handles resolved (two entries)",
       [](Cache& c, System& s) {
         path_of(c, 16, s);
         path_of(c, 20, s);
       },
       4},
  };
  for (const auto& c : cases) {
    Cache cache;
    System system;
    EXPECT_EQ(path_of(cache, 8, system), system.path) << c.what;
    c.between(cache, system);
    EXPECT_EQ(path_of(cache, 8, system), system.path) << c.what;
    EXPECT_EQ(system.calls, c.calls) << c.what;
  }
}

TEST(HandlePathCache, KeepsNeitherFailuresNorLongPathsNorTheNullHandle) {
  Cache cache;
  System system;
  system.error = 6;
  std::uint32_t error = 0;
  path_of(cache, 8, system, &error);
  EXPECT_EQ(error, 6u);
  system.error = 0;
  EXPECT_EQ(path_of(cache, 8, system), system.path);
  EXPECT_EQ(system.calls, 2);

  System longer;
  longer.path = std::u16string(17, u'a');  // one unit past an entry's room
  EXPECT_EQ(path_of(cache, 24, longer), longer.path);
  EXPECT_EQ(path_of(cache, 24, longer), longer.path);
  EXPECT_EQ(longer.calls, 2);

  System null_handle;
  path_of(cache, 0, null_handle);
  path_of(cache, 0, null_handle);
  EXPECT_EQ(null_handle.calls, 2);
}

TEST(HandlePathCache, AHandleClosedWhileItIsResolvedIsNotKept) {
  Cache cache;
  System system;
  Buffer out;
  cache.path_of(8, out, [&](Buffer& b) {
    cache.closing(8);  // another thread closes it meanwhile
    cache.settled();
    return system(b);
  });
  EXPECT_EQ(out.path(), system.path);  // this call's answer is the system's
  path_of(cache, 8, system);
  EXPECT_EQ(system.calls, 2);
}

// The system gives a closed handle's value to the next handle opened, by any
// thread, before the closing hook has returned: between the close and the
// hook's return, the value already names the new object. And a resolution
// made while a close or rename is under way (a thread racing with the close)
// may have seen what is about to go: it answers its own call only.
TEST(HandlePathCache, NoOldPathWhileACloseOrRenameIsUnderWay) {
  struct Case {
    const char* what;
    void (*announce)(Cache&);
  } cases[] = {
      {"a close", [](Cache& c) { c.closing(8); }},
      {"a rename", [](Cache& c) { c.paths_changing(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Cache cache;
    System system;
    system.path = u"\\\\?\\C:\\old";
    path_of(cache, 8, system);
    c.announce(cache);
    EXPECT_EQ(path_of(cache, 8, system), u"\\\\?\\C:\\old");  // a use racing with the call, before it
    system.path = u"\\\\?\\C:\\new";                         // the call done; the value reused or moved
    EXPECT_EQ(path_of(cache, 8, system), u"\\\\?\\C:\\new");
    cache.settled();
    EXPECT_EQ(path_of(cache, 8, system), u"\\\\?\\C:\\new");
    EXPECT_EQ(path_of(cache, 8, system), u"\\\\?\\C:\\new");
    EXPECT_EQ(system.calls, 4);  // the last one answered from memory
  }
}

TEST(HandlePathCache, ABusyEntryIsNotWaitedFor) {
  Cache cache;
  System system;
  path_of(cache, 8, system);
  // Inside a resolution of handle 16, which holds the other entry, handle 8's
  // entry still answers; and a third handle, finding the next entry busy, is
  // resolved without it.
  Buffer out;
  cache.path_of(16, out, [&](Buffer& b) {
    EXPECT_EQ(path_of(cache, 8, system), system.path);
    return system(b);
  });
  EXPECT_EQ(system.calls, 2);
}

// One handle value that its owner closes and opens again, each time for
// another object, while other threads resolve the same value (as a program's
// other threads may, racing with the close) and other handles (so entries are
// taken over). After each open, the owner must get the new object's path.
TEST(HandlePathCache, NeverAnswersForAClosedHandlesOldObject) {
  HandlePathCache<2, 16> cache;
  constexpr std::uintptr_t OWNED = 8;
  std::atomic<int> object{1};  // 0: closed
  std::atomic<bool> done{false};
  const auto resolve_owned = [&](Buffer& b) -> std::uint32_t {
    const int o = object.load();
    if (o == 0) return 6;
    std::u16string p = u"obj";
    for (const char c : std::to_string(o)) p += char16_t(c);
    p.copy(b.data(), p.size());
    b.set_size(p.size());
    return 0;
  };
  std::vector<std::thread> others;
  for (int t = 0; t < 3; ++t)
    others.emplace_back([&, t] {
      System system;
      while (!done.load()) {
        Buffer b;
        cache.path_of(OWNED, b, resolve_owned);
        path_of(cache, 100 + 4 * std::uintptr_t(t), system);
      }
    });
  int wrong = 0;
  for (int round = 2; round < 20000; ++round) {
    cache.closing(OWNED);
    object.store(0);      // the close
    object.store(round);  // the same value opened again
    cache.settled();
    Buffer expected, got;
    resolve_owned(expected);
    for (int i = 0; i < 3; ++i) {
      cache.path_of(OWNED, got, resolve_owned);
      if (got.path() != expected.path()) ++wrong;
    }
  }
  done.store(true);
  for (auto& t : others) t.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace quarn
