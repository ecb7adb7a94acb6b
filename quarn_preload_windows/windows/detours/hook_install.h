// Installing and removing the hooks of a table: each a kit transaction of
// begin, enlist the current thread, attach (or detach) each row, commit.
#pragma once

#include <span>

#include "windows/detours/hook_entry.h"

namespace quarn {

enum class HookInstall {
  Installed,   // every row with a target is hooked
  Incomplete,  // the kit refused a step: the transaction applied nothing, so
               // the process runs untraced and its children without the DLL
  Refused,     // kernel32 or ntdll is not loaded; the last error says why
};

// Installs the fault guard of the hooks' reads, then resolves each row's
// target into its slot: kernelbase's export if kernelbase is loaded and has
// one, else the slot's own import, else kernel32's export, else ntdll's. A row
// still without a target (a function this system lacks) is skipped; that is
// no loss, the function cannot be called. Every step of the kit's transaction
// is checked: one that fails makes the installation Incomplete.
HookInstall install_hooks(std::span<HookEntry> table);

// Detaches every row with a target, in table order. False, the last error
// kept, when the kit's transaction cannot begin, enlist or commit.
bool remove_hooks(std::span<HookEntry> table);

}  // namespace quarn
