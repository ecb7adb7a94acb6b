// One table says what is hooked: every replaced function, its detour and its
// slot, in installation order (detach uses the same order). It names the
// process-creation hooks of this folder and the file hooks below it.
#pragma once

#include <cstddef>
#include <span>

#include "windows/client/create_process.h"
#include "windows/detours/hook_entry.h"
#include "windows/detours/nt/file_hooks.h"

namespace quarn {

// Every hook of the lists; the table's rows are drawn from the same lists.
#define QUARN_HOOKS(HOOK) QUARN_PROCESS_HOOKS(HOOK) QUARN_FILE_HOOKS(HOOK)
inline constexpr std::size_t HOOK_COUNT = 0 QUARN_HOOKS(QUARN_COUNT_HOOK);

std::span<HookEntry> hook_table();

}  // namespace quarn
