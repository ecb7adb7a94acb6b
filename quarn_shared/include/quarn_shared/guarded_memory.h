// Memory accesses that cannot fault, for code that must read or write memory
// it cannot trust to be there: the hooks read a caller's arguments (an
// OBJECT_ATTRIBUTES or a name that is not mapped: the system would merely
// reject such a call) and write into the channel's view, and the runner's
// readers read the view after the task. A view may fail under any access:
// an in-page error of the file, a page of a sparse file that a full disk
// (a full tmpfs under Wine) cannot provide, a view made read-only.
//
// The routines are a few instructions each (guarded_routines_<arch>.cpp).
// A fault inside them is turned by a vectored exception handler into a jump
// to a recovery label that returns UNREADABLE when an instruction that reads
// faulted (the source) and UNWRITABLE when one that writes did (the
// destination). So a good copy costs what a plain loop costs: no system
// call, no lock, no VirtualQuery. A guard page met on the way keeps its
// guard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// The routines keep the Windows calling convention wherever they are built
// (the native benchmark of the record path runs the x86-64 ones on Linux).
#if defined(__x86_64__) && !defined(_WIN32)
#define QUARN_GUARDED_ABI __attribute__((ms_abi))
#else
#define QUARN_GUARDED_ABI
#endif

namespace quarn {
// The routines' failure results; never a valid count or index.
inline constexpr std::size_t UNREADABLE = SIZE_MAX;
inline constexpr std::size_t UNWRITABLE = SIZE_MAX - 1;
}  // namespace quarn

extern "C" {
// 0 when `bytes` bytes were copied; UNREADABLE on a fault reading src,
// UNWRITABLE on a fault writing dst (dst may then hold part of the bytes).
QUARN_GUARDED_ABI std::size_t quarn_guarded_copy(void* dst, const void* src, std::size_t bytes);
// One 8-byte store to an 8-aligned dst: 0, or UNWRITABLE on a fault. On x86 a
// plain store has release order, and the call is opaque to the compiler, so
// every store made before it is visible before this one.
QUARN_GUARDED_ABI std::size_t quarn_guarded_store64(void* dst, std::uint64_t value);
// The first index of v in p[0, n) (n when absent), UNREADABLE on a fault.
QUARN_GUARDED_ABI std::size_t quarn_guarded_find_first(const char16_t* p, std::size_t n, char16_t v);
// One past the last index of a or b in p[0, n) (0 when absent), UNREADABLE
// on a fault.
QUARN_GUARDED_ABI std::size_t quarn_guarded_find_last(const char16_t* p, std::size_t n, char16_t a, char16_t b);
// The name's scan of the path rules (unit_reader.h's scan_name), UNREADABLE
// on a fault.
QUARN_GUARDED_ABI std::size_t quarn_guarded_scan_name(const char16_t* p, std::size_t n);
}

namespace quarn {

#ifdef _WIN32
// Installs the vectored handler for the life of the process; later calls
// return at once. Must run before any guarded access (the DLL's hook
// installation calls it).
void install_fault_guard();

// The handler for as long as the result is held (a reader of a channel holds
// it): removed when the last holder goes, unless install_fault_guard made it
// permanent, so that a library unloaded from its host leaves no handler
// behind.
std::shared_ptr<const void> hold_fault_guard();
#endif

}  // namespace quarn
