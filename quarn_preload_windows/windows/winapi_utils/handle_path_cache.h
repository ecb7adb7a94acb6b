// The paths of the last few handles the hooks resolved, so that a handle
// used again (the calls of one directory listing, a root directory under
// which names are opened) is not resolved again: a handle's final path costs
// the system a query of the object's name and its volume (20 to 50 µs under
// Wine), while the record of a name standing alone costs tens of ns.
//
// An entry says what the resolution of its handle gave, and stays good while
// that handle stays open and nothing is renamed: the hooks tell the cache of
// every close of a handle by this process (closing, before the system's
// call) and of every rename (paths_changing, before it), and once the call
// has returned (settled). An entry is never waited for: a thread that finds
// it busy resolves the handle itself, as if there were no cache, so nothing
// here blocks or fails.
//
// Why the cache is told before the call and not after: the system hands a
// closed handle's value to the next handle opened, by any thread, at once.
// Were entries forgotten after the close, another thread could open a file,
// get the same value and be answered the old object's path in between. So
// the entries naming the handle are made stale before the close; and from
// then until settled, no resolution is kept, because one made meanwhile may
// have seen the old object (a thread using the handle while it is closed)
// and be kept past the close. A filler stores the handle, reads the entry's
// generation, then reads the count of calls in progress, and keeps its
// answer only if that count is 0: if it is, any close or rename still to
// come bumps the generation after the filler's read (a closer looks for the
// handle after counting itself in, and either sees it or looked before the
// filler's store), so the entry is born stale where it could be. Both sides
// use sequentially consistent operations for that order. A rename by
// another process is not seen: an open handle under a folder that another
// process renames keeps the path it had when it was first resolved.
//
// Portable: the handle is a number and the resolution a callback, so that
// the protocol is tested natively (under TSan too).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quarn {

template <std::size_t Entries, std::size_t Units>
class HandlePathCache {
 public:
  using Handle = std::uintptr_t;

  // The path of `handle` into `out` (data(), capacity(), reserve(units),
  // set_size(units), as for fill_final_path), from an entry that holds it,
  // else from resolve(out), which returns 0 with the path in `out` or an
  // error code (returned as it is; a failure is not kept).
  template <class Buffer, class Resolve>
  std::uint32_t path_of(Handle handle, Buffer& out, Resolve&& resolve) {
    if (handle == 0) return resolve(out);
    for (Entry& e : entries_) {
      if (e.handle.load() != handle || !e.lock()) continue;
      const bool hit = e.handle.load() == handle && e.size != 0 && e.valid_generation == e.generation.load();
      if (hit) {
        out.reserve(e.size);
        std::copy_n(e.units, e.size, out.data());
        out.set_size(e.size);
      }
      e.unlock();
      if (hit) return 0;
    }
    Entry& e = entries_[next_.fetch_add(1, std::memory_order_relaxed) % Entries];
    if (!e.lock()) return resolve(out);
    e.size = 0;
    e.handle.store(handle);
    const std::uint64_t generation = e.generation.load();
    const bool keep = changes_.load() == 0;
    const std::uint32_t error = resolve(out);
    if (keep && error == 0 && out.size() != 0 && out.size() <= Units) {
      std::copy_n(out.data(), out.size(), e.units);
      e.size = out.size();
      e.valid_generation = generation;
    }
    e.unlock();
    return error;
  }

  // Before the system closes `handle` (or duplicates it away with its source
  // closed): whatever it named, no entry may answer for it any more.
  void closing(Handle handle) {
    changes_.fetch_add(1);
    if (handle == 0) return;
    for (Entry& e : entries_)
      if (e.handle.load() == handle) e.generation.fetch_add(1);
  }

  // Before a rename, which may move any open handle's path.
  void paths_changing() {
    changes_.fetch_add(1);
    for (Entry& e : entries_) e.generation.fetch_add(1);
  }

  // After the system's call that closing or paths_changing announced.
  void settled() { changes_.fetch_sub(1); }

 private:
  struct Entry {
    std::atomic<bool> busy{false};
    std::atomic<Handle> handle{0};
    std::atomic<std::uint64_t> generation{0};
    // Read and written only by the thread that holds `busy`.
    std::uint64_t valid_generation = 0;
    std::size_t size = 0;  // 0: no path
    char16_t units[Units];

    bool lock() { return !busy.exchange(true, std::memory_order_acquire); }
    void unlock() { busy.store(false, std::memory_order_release); }
  };

  Entry entries_[Entries];
  std::atomic<unsigned> next_{0};
  // Closes and renames announced and not yet settled, on any thread.
  std::atomic<unsigned> changes_{0};
};

}  // namespace quarn
