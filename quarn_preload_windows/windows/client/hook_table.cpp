#include "windows/client/hook_table.h"

#include <iterator>

namespace quarn {
namespace {

// One row per line of the lists, in their order: process creation
// (client/create_process), then the NT file API (detours/nt).
HookEntry HOOK_TABLE[] = {QUARN_HOOKS(QUARN_HOOK_TABLE_ROW)};
static_assert(std::size(HOOK_TABLE) == HOOK_COUNT, "the hook table must have exactly HOOK_COUNT rows");

}  // namespace

std::span<HookEntry> hook_table() { return HOOK_TABLE; }

}  // namespace quarn
