// The NT file hooks. Each has the exact signature of the function it replaces;
// it writes its record first, then calls the replaced code through its
// replaced_ slot (read at the moment of the call) with the caller's arguments
// unchanged, and returns the status unchanged. Two kinds of open record after
// the call, because only its result gives the path or the mode: an open by
// file id (the path comes from the returned handle), and NtCreateFile's
// FILE_OPEN_IF for writing alone (ReadWrite when the file was there, Write
// when the call created it). Those records keep the call's last error and
// last status, and are made whether the call succeeded or not.
#pragma once

#include "quarn_shared/ipc/channel.h"
#include "windows/detours/hook_entry.h"
#include "windows/detours/nt/nt_api.h"

namespace quarn {

// The writer every file hook records through. Process attach sets it before
// the hooks are installed; it is not changed while they are live.
void set_file_hooks_writer(const ChannelWriter& writer);
const ChannelWriter& file_hooks_writer();

// The file hooks, in installation order (hook_entry.h says what a line
// holds). Wine 8 exports neither NtQueryInformationByName nor
// NtQueryDirectoryFileEx: a static import of either would keep the DLL from
// loading.
#define QUARN_FILE_HOOKS(HOOK)                   \
  HOOK(NtCreateFile, IMPORTED, 44)               \
  HOOK(NtOpenFile, IMPORTED, 24)                 \
  HOOK(NtSetInformationFile, IMPORTED, 20)       \
  HOOK(NtDeleteFile, IMPORTED, 4)                \
  HOOK(NtFsControlFile, IMPORTED, 40)            \
  HOOK(NtQueryAttributesFile, IMPORTED, 8)       \
  HOOK(NtQueryFullAttributesFile, IMPORTED, 8)   \
  HOOK(NtOpenSymbolicLinkObject, IMPORTED, 12)   \
  HOOK(NtQueryInformationByName, RESOLVED, 20)   \
  HOOK(NtQueryDirectoryFile, IMPORTED, 44)       \
  HOOK(NtQueryDirectoryFileEx, RESOLVED, 40)

// The slots through which the hooks reach the replaced code, and the hooks,
// each with exactly the type of the function it replaces (nt_api.h).
QUARN_FILE_HOOKS(QUARN_DECLARE_HOOK)

}  // namespace quarn
