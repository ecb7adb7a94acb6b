// One table says what is hooked: every replaced function, its detour, and the
// slot through which the detour reaches the replaced code, in installation
// order (detach uses the same order).
#pragma once

#include <cstddef>
#include <span>

namespace quarn {

struct HookEntry {
  const char* name;     // exported name, looked up in kernelbase, kernel32, ntdll
  void* detour;         // same signature and convention as the replaced function
  void** replaced_fn;   // before installation: the DLL's own import, or null
                        // (resolved at run time); after: the kit's trampoline
};

inline constexpr std::size_t HOOK_COUNT = 13;
extern HookEntry HOOK_TABLE[HOOK_COUNT];

inline std::span<HookEntry> hook_table() { return HOOK_TABLE; }

// A row for function F pairs detour_F with its slot replaced_F.
#define QUARN_HOOK_ROW(F) \
  HookEntry { #F, reinterpret_cast<void*>(&detour_##F), reinterpret_cast<void**>(&replaced_##F) }

}  // namespace quarn
