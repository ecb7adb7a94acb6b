// Reads of a caller's memory that cannot fault. A hooked call may pass an
// OBJECT_ATTRIBUTES, a name or a rename buffer that is not mapped; the system
// would merely reject such a call, so the hook must not crash on it either.
//
// The routines below are a few instructions each. A fault inside them is
// turned by a vectored exception handler into a jump to a recovery label that
// returns UNREADABLE, so a good read costs what a plain loop costs: no system
// call, no lock, no VirtualQuery.
#pragma once

#include <cstddef>

#include "windows/winapi_utils/unit_reader.h"

extern "C" {
// 0 when `bytes` bytes were copied; UNREADABLE on a fault (dst may then hold
// part of the bytes).
std::size_t quarn_guarded_copy(void* dst, const void* src, std::size_t bytes);
// As PlainUnits::find_first / find_last, UNREADABLE on a fault.
std::size_t quarn_guarded_find_first(const char16_t* p, std::size_t n, char16_t v);
std::size_t quarn_guarded_find_last(const char16_t* p, std::size_t n, char16_t a, char16_t b);
}

namespace quarn {

// Installs the vectored handler, once per process; later calls return at
// once. Must run before any guarded read (hook installation calls it).
void install_fault_guard();

// The reader of the path rules over a caller's memory.
struct GuardedUnits {
  static std::size_t find_first(const char16_t* p, std::size_t n, char16_t v) {
    return quarn_guarded_find_first(p, n, v);
  }
  static std::size_t find_last(const char16_t* p, std::size_t n, char16_t a, char16_t b) {
    return quarn_guarded_find_last(p, n, a, b);
  }
  static std::size_t copy(void* dst, const void* src, std::size_t bytes) { return quarn_guarded_copy(dst, src, bytes); }
};

// Copies a whole object from a caller's address; false when unreadable.
template <class T>
bool guarded_load(T& out, const void* src) {
  return quarn_guarded_copy(&out, src, sizeof(T)) == 0;
}

}  // namespace quarn
