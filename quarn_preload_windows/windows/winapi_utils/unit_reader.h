// How the path rules read UTF-16 units. The rules are written once, over a
// reader: PlainUnits for memory we own (and for the native tests), the guarded
// reader of winapi_utils for a caller's memory, which may be unmapped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

// UNREADABLE, what a reader returns when the memory cannot be read, and
// UNWRITABLE, what its copy returns when the destination cannot be written:
// the guarded routines' results.
#include "quarn_shared/guarded_memory.h"

namespace quarn {

// A name's scan in one pass (scan_name below): the units before the first
// NUL, and 1 + the index of the last `*` among them (0 if none), packed into
// one result as units | star << NAME_SCAN_SHIFT. An object name has at most
// MAX_SCANNED_NAME_UNITS units (its length is 16 bits of bytes), so both
// fit, and no packed result is UNREADABLE.
inline constexpr std::size_t MAX_SCANNED_NAME_UNITS = 0x7FFF;
inline constexpr unsigned NAME_SCAN_SHIFT = 16;
constexpr std::size_t name_scan_units(std::size_t packed) { return packed & 0xFFFF; }
constexpr std::size_t name_scan_star(std::size_t packed) { return packed >> NAME_SCAN_SHIFT; }

// A reader offers:
//   find_first(p, n, v)    index of the first unit v among p[0..n), n if none
//   find_last(p, n, a, b)  1 + index of the last unit a or b among p[0..n), 0 if none
//   scan_name(p, n)        for n <= MAX_SCANNED_NAME_UNITS: the first NUL's
//                          index (n if none) and the last `*` before it, packed
//   copy(dst, src, bytes)  0 when copied, UNWRITABLE when dst cannot be written
//   publish(at, entry)     stores a channel index entry; false when it cannot
// each UNREADABLE when the source cannot be read.
struct PlainUnits {
  static std::size_t find_first(const char16_t* p, std::size_t n, char16_t v) {
    for (std::size_t i = 0; i < n; ++i)
      if (p[i] == v) return i;
    return n;
  }
  static std::size_t find_last(const char16_t* p, std::size_t n, char16_t a, char16_t b) {
    for (std::size_t i = n; i > 0; --i)
      if (p[i - 1] == a || p[i - 1] == b) return i;
    return 0;
  }
  static std::size_t scan_name(const char16_t* p, std::size_t n) {
    std::size_t star = 0;
    std::size_t i = 0;
    for (; i < n && p[i] != u'\0'; ++i)
      if (p[i] == u'*') star = i + 1;
    return i | star << NAME_SCAN_SHIFT;
  }
  static std::size_t copy(void* dst, const void* src, std::size_t bytes) {
    if (bytes != 0) std::memcpy(dst, src, bytes);
    return 0;
  }
  static bool publish(std::uint64_t* entry_address, std::uint64_t entry) {
    std::atomic_ref<std::uint64_t>(*entry_address).store(entry, std::memory_order_release);
    return true;
  }
};

}  // namespace quarn
