#include "windows/detours/hook_table.h"

#include "windows/client/create_process.h"
#include "windows/detours/nt/file_hooks.h"

namespace quarn {

HookEntry HOOK_TABLE[HOOK_COUNT] = {
    // Process creation (client/create_process).
    QUARN_HOOK_ROW(CreateProcessW),
    QUARN_HOOK_ROW(CreateProcessA),
    QUARN_HOOK_ROW(NtCreateUserProcess),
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

}  // namespace quarn
