// The reduction's index from folded key to entry: open addressing over a
// flat array of (hash, entry) words, the keys themselves kept by the caller.
// A record for a path seen before costs one hash of its key and, as a rule,
// one key comparison; nothing is allocated.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace quarn::runner::manifest {

// A 64-bit hash of UTF-16 units, four at a time.
inline std::uint64_t hash_units(std::u16string_view s) noexcept {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
  std::size_t i = 0;
  for (; i + 4 <= s.size(); i += 4) {
    std::uint64_t chunk;
    std::memcpy(&chunk, s.data() + i, 8);
    h = (h ^ chunk) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  std::uint64_t tail = 0;
  if (i < s.size()) std::memcpy(&tail, s.data() + i, 2 * (s.size() - i));
  h = (h ^ tail) * 0x94D049BB133111EBull;
  return h ^ (h >> 29);
}

// Key order: by unit value, as std::u16string compares, eight bytes at a time
// over the common part.
inline bool key_less(std::u16string_view a, std::u16string_view b) noexcept {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) break;
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i];
  return a.size() < b.size();
}

class PathIndex {
 public:
  static constexpr std::uint32_t NONE = 0xFFFFFFFF;

  // The entry whose key equals `key` (hash `h`), as `key_of(id)` gives the
  // entries' keys; NONE when there is none.
  template <class KeyOf>
  std::uint32_t find(std::u16string_view key, std::uint64_t h, KeyOf&& key_of) const {
    if (slots_.empty()) return NONE;
    const std::uint32_t tag = std::uint32_t(h >> 32);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const std::uint64_t s = slots_[i];
      if (s == 0) return NONE;
      const std::uint32_t id = std::uint32_t(s) - 1;
      if (std::uint32_t(s >> 32) == tag && key_of(id) == key) return id;
    }
  }

  // Adds entry `id` (not present yet) under hash `h`; `hash_of(id)` gives
  // the hash of every entry, for growing.
  template <class HashOf>
  void insert(std::uint32_t id, std::uint64_t h, HashOf&& hash_of) {
    if (2 * (count_ + 1) > slots_.size()) grow(hash_of);
    place(id, h);
    ++count_;
  }

 private:
  void place(std::uint32_t id, std::uint64_t h) {
    std::size_t i = h & mask_;
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = (h >> 32 << 32) | (std::uint64_t(id) + 1);
  }
  template <class HashOf>
  void grow(HashOf&& hash_of) {
    const std::size_t size = slots_.empty() ? 1024 : 2 * slots_.size();
    std::vector<std::uint64_t> old;
    old.swap(slots_);
    slots_.assign(size, 0);
    mask_ = size - 1;
    for (std::uint64_t s : old)
      if (s != 0) place(std::uint32_t(s) - 1, hash_of(std::uint32_t(s) - 1));
  }

  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

}  // namespace quarn::runner::manifest
