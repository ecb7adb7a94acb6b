// One table says what is hooked: every replaced function, its detour and its
// slot, in installation order (detach uses the same order). It names the
// process-creation hooks of this folder and the file hooks below it.
#pragma once

#include <cstddef>
#include <span>

#include "windows/detours/hook_entry.h"

namespace quarn {

inline constexpr std::size_t HOOK_COUNT = 17;

std::span<HookEntry> hook_table();

}  // namespace quarn
