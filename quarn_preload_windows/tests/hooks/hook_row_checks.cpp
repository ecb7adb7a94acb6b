// Rows of the hook table as the compiler must judge them. Built as is, it is
// a table of correct rows; with QUARN_BROKEN_ROW set, each case is a mistake
// the table must refuse to compile, and the build test passes only when the
// build fails with that check's own message.
#include "windows/client/create_process.h"
#include "windows/detours/hook_entry.h"
#include "windows/detours/nt/file_hooks.h"

#ifndef QUARN_BROKEN_ROW
#define QUARN_BROKEN_ROW 0
#endif

namespace quarn {

HookEntry checked_rows[] = {
    QUARN_HOOK_ROW(CreateProcessW),
    QUARN_HOOK_ROW(NtCreateFile),
#if QUARN_BROKEN_ROW == 1
    // A detour on another function's slot.
    hook_row("NtOpenFile", &detour_NtCreateFile, &replaced_NtOpenFile),
#elif QUARN_BROKEN_ROW == 2
    // An empty row, the kind a forgotten one would leave.
    HookEntry{},
#endif
};

#if QUARN_BROKEN_ROW == 3
// A table one row short of its declared size.
HookEntry short_table[3] = {QUARN_HOOK_ROW(CreateProcessW), QUARN_HOOK_ROW(NtCreateFile)};
#elif QUARN_BROKEN_ROW == 4
// A list line whose 32-bit stack size is not its function's (NtOpenFile takes
// six 4-byte arguments); checked in 32-bit code, where the size names the import.
QUARN_CHECK_HOOK_BYTES(NtOpenFile, 20)
#endif

}  // namespace quarn
