// Installing and removing the hooks of a table: each a kit transaction of
// begin, enlist the current thread, attach (or detach) each row, commit.
#pragma once

#include <span>

#include "windows/detours/hook_entry.h"

namespace quarn {

// Installs the fault guard of the hooks' reads, then resolves each row's
// target into its slot: kernelbase's export if kernelbase is loaded and has
// one, else the slot's own import, else kernel32's export, else ntdll's. A row
// still without a target (a function this system lacks) is skipped. Returns
// false, with the last error as the failed module lookup left it, when
// kernel32 or ntdll is not loaded. The kit's results are not checked.
bool install_hooks(std::span<HookEntry> table);

// Detaches every row with a target, in table order. False, the last error
// kept, when the kit's transaction cannot begin, enlist or commit.
bool remove_hooks(std::span<HookEntry> table);

}  // namespace quarn
