#include "windows/client/hook_table.h"

#include <iterator>

#include "windows/client/create_process.h"
#include "windows/detours/nt/file_hooks.h"

namespace quarn {
namespace {

// Sized by its rows: a row added or left out fails the count check below.
HookEntry HOOK_TABLE[] = {
    // Process creation (client/create_process).
    QUARN_HOOK_ROW(CreateProcessW),
    QUARN_HOOK_ROW(CreateProcessA),
    QUARN_HOOK_ROW(CreateProcessAsUserW),
    QUARN_HOOK_ROW(CreateProcessAsUserA),
    QUARN_HOOK_ROW(NtCreateUserProcess),
    QUARN_HOOK_ROW(NtCreateProcessEx),
    QUARN_HOOK_ROW(NtCreateProcess),
    // The NT file API (detours/nt).
    QUARN_HOOK_ROW(NtCreateFile),
    QUARN_HOOK_ROW(NtOpenFile),
    QUARN_HOOK_ROW(NtSetInformationFile),
    QUARN_HOOK_ROW(NtFsControlFile),
    QUARN_HOOK_ROW(NtQueryAttributesFile),
    QUARN_HOOK_ROW(NtQueryFullAttributesFile),
    QUARN_HOOK_ROW(NtOpenSymbolicLinkObject),
    QUARN_HOOK_ROW(NtQueryInformationByName),
    QUARN_HOOK_ROW(NtQueryDirectoryFile),
    QUARN_HOOK_ROW(NtQueryDirectoryFileEx),
};
static_assert(std::size(HOOK_TABLE) == HOOK_COUNT, "the hook table must have exactly HOOK_COUNT rows");

}  // namespace

std::span<HookEntry> hook_table() { return HOOK_TABLE; }

}  // namespace quarn
