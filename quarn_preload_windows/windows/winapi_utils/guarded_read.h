// The hooks' reads of a caller's memory and writes into the channel's view,
// through the guarded routines (quarn_shared/guarded_memory.h, shared with
// the runner's readers of a channel): a hooked call may pass memory that is
// not mapped, and the view may fail under a store. Neither may crash the
// program; a record lost so is said by the channel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarn_shared/guarded_memory.h"
#include "windows/winapi_utils/unit_reader.h"

namespace quarn {

// The reader of the path rules over a caller's memory.
struct GuardedUnits {
  static std::size_t find_first(const char16_t* p, std::size_t n, char16_t v) {
    return quarn_guarded_find_first(p, n, v);
  }
  static std::size_t find_last(const char16_t* p, std::size_t n, char16_t a, char16_t b) {
    return quarn_guarded_find_last(p, n, a, b);
  }
  static std::size_t scan_name(const char16_t* p, std::size_t n) { return quarn_guarded_scan_name(p, n); }
  static std::size_t copy(void* dst, const void* src, std::size_t bytes) { return quarn_guarded_copy(dst, src, bytes); }
  static bool publish(std::uint64_t* entry_address, std::uint64_t entry) {
    return quarn_guarded_store64(entry_address, entry) == 0;
  }
};

// Copies a whole object from a caller's address; false when unreadable.
template <class T>
bool guarded_load(T& out, const void* src) {
  return quarn_guarded_copy(&out, src, sizeof(T)) == 0;
}

}  // namespace quarn
