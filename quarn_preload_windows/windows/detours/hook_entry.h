// One row of the hook table: a replaced function, its detour, and the slot
// through which the detour reaches the replaced code. Rows are made only by
// hook_row, which refuses at compile time a detour whose type is not the
// slot's, so a row cannot pair a hook with another function's signature.
#pragma once

#include <cstddef>
#include <span>
#include <type_traits>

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

}  // namespace quarn
