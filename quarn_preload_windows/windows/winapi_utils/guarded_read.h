// Memory accesses of the hooks that cannot fault. A hooked call may pass an
// OBJECT_ATTRIBUTES, a name or a rename buffer that is not mapped; the system
// would merely reject such a call, so the hook must not crash on it either.
// And the channel's view may fail under a store (an in-page error of the
// file, a full disk, a view made read-only): that loses a record, which the
// channel must say, and must not crash the program either.
//
// The routines below are a few instructions each. A fault inside them is
// turned by a vectored exception handler into a jump to a recovery label that
// returns UNREADABLE when an instruction that reads faulted (the source, the
// caller's memory) and UNWRITABLE when one that writes did (the destination:
// the hooks only ever write into the channel or into their own buffers). So a
// good copy costs what a plain loop costs: no system call, no lock, no
// VirtualQuery. A guard page met on the way keeps its guard.
#pragma once

#include <cstddef>
#include <cstdint>

#include "windows/winapi_utils/unit_reader.h"

// The routines keep the Windows calling convention wherever they are built
// (the native benchmark of the record path runs the x86-64 ones on Linux).
#if defined(__x86_64__) && !defined(_WIN32)
#define QUARN_GUARDED_ABI __attribute__((ms_abi))
#else
#define QUARN_GUARDED_ABI
#endif

extern "C" {
// 0 when `bytes` bytes were copied; UNREADABLE on a fault reading src,
// UNWRITABLE on a fault writing dst (dst may then hold part of the bytes).
QUARN_GUARDED_ABI std::size_t quarn_guarded_copy(void* dst, const void* src, std::size_t bytes);
// One 8-byte store to an 8-aligned dst: 0, or UNWRITABLE on a fault. On x86 a
// plain store has release order, and the call is opaque to the compiler, so
// every store made before it is visible before this one.
QUARN_GUARDED_ABI std::size_t quarn_guarded_store64(void* dst, std::uint64_t value);
// As PlainUnits::find_first / find_last, UNREADABLE on a fault.
QUARN_GUARDED_ABI std::size_t quarn_guarded_find_first(const char16_t* p, std::size_t n, char16_t v);
QUARN_GUARDED_ABI std::size_t quarn_guarded_find_last(const char16_t* p, std::size_t n, char16_t a, char16_t b);
// As PlainUnits::scan_name, UNREADABLE on a fault.
QUARN_GUARDED_ABI std::size_t quarn_guarded_scan_name(const char16_t* p, std::size_t n);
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
