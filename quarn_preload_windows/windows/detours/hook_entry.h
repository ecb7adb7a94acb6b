// One row of the hook table: a replaced function, its detour, and the slot
// through which the detour reaches the replaced code. Rows are made only by
// hook_row, which refuses at compile time a detour whose type is not the
// slot's, so a row cannot pair a hook with another function's signature.
#pragma once

#include <cstddef>
#include <span>
#include <type_traits>

#include "windows/winapi_utils/import_slot.h"

namespace quarn {

class HookEntry {
 public:
  const char* name;     // exported name, looked up in kernelbase, kernel32, ntdll
  void* detour;         // same signature and convention as the replaced function
  void** replaced_fn;   // the slot, never null (hook_row takes its address). Before
                        // installation it holds the DLL's own import, or null
                        // (resolved at run time); after: the kit's trampoline

  // No empty row: a table with a row left out does not compile.
  HookEntry() = delete;

 private:
  HookEntry(const char* n, void* d, void** slot) : name(n), detour(d), replaced_fn(slot) {}
  template <class Detour, class Slot>
  friend HookEntry hook_row(const char* name, Detour* detour, Slot* slot);
};

// A row for the function `name`: `detour` must have exactly the type of the
// pointer in `slot`.
template <class Detour, class Slot>
HookEntry hook_row(const char* name, Detour* detour, Slot* slot) {
  static_assert(std::is_function_v<Detour>, "a hook row's detour must be a function");
  static_assert(std::is_same_v<Detour*, Slot>, "a hook row's detour must have the type of its replaced_fn slot");
  return HookEntry(name, reinterpret_cast<void*>(detour), reinterpret_cast<void**>(slot));
}

// A row for function F pairs detour_F with its slot replaced_F.
#define QUARN_HOOK_ROW(F) ::quarn::hook_row(#F, &detour_##F, &replaced_##F)

// The hooks of a family are one list (QUARN_PROCESS_HOOKS, QUARN_FILE_HOOKS),
// a line per function, HOOK(F, START, BYTES):
//   F      the exported name; F##Fn is its pointer type (declared beside the
//          list), detour_F its replacement, replaced_F its slot
//   START  IMPORTED: the slot starts as the DLL's own import of F;
//          RESOLVED: it starts null and F is looked up when the hooks are
//          installed, for a function that some systems lack
//   BYTES  the size of F's arguments in 32-bit code, where F is stdcall and
//          its import is named F@BYTES; checked against F##Fn there
// Everything else about a hook comes from its line: the declarations of its
// detour and slot (QUARN_DECLARE_HOOK, beside the list), the slot
// (QUARN_DEFINE_HOOK_SLOT, in the family's source), the hook table's row and
// count (QUARN_HOOK_TABLE_ROW, QUARN_COUNT_HOOK). Adding a hook is one line
// and its detour.
#define QUARN_DECLARE_HOOK(F, START, BYTES) \
  extern F##Fn replaced_##F;                \
  std::remove_pointer_t<F##Fn> detour_##F;

#define QUARN_DEFINE_HOOK_SLOT(F, START, BYTES) QUARN_HOOK_SLOT_##START(F, BYTES) QUARN_CHECK_HOOK_BYTES(F, BYTES)
#define QUARN_HOOK_SLOT_IMPORTED(F, BYTES) \
  QUARN_IMPORT_SLOT(F, BYTES);             \
  F##Fn replaced_##F = reinterpret_cast<F##Fn>(QUARN_IMPORT(F));
#define QUARN_HOOK_SLOT_RESOLVED(F, BYTES) F##Fn replaced_##F = nullptr;

#define QUARN_HOOK_TABLE_ROW(F, START, BYTES) QUARN_HOOK_ROW(F),
#define QUARN_COUNT_HOOK(F, START, BYTES) +1

#ifdef _WIN64
#define QUARN_CHECK_HOOK_BYTES(F, BYTES)
#else
// The bytes a stdcall function of type Fn takes off the stack: each argument
// rounded up to 4.
template <class Fn>
struct StdcallArgumentBytes;
template <class R, class... Args>
struct StdcallArgumentBytes<R(__stdcall*)(Args...)> {
  static constexpr std::size_t value = (std::size_t(0) + ... + ((sizeof(Args) + 3) / 4 * 4));
};
#define QUARN_CHECK_HOOK_BYTES(F, BYTES)                                   \
  static_assert(::quarn::StdcallArgumentBytes<F##Fn>::value == BYTES, \
                "a hook's BYTES must be the size of its arguments (" #F ")");
#endif

}  // namespace quarn
