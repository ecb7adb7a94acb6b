// The full path of an open handle, as GetFinalPathNameByHandleW reports it
// with flags 0 (normalized, DOS volume name): \\?\C:\dir\file,
// \\?\UNC\server\share\file.
#pragma once

#include <windows.h>

#include "windows/winapi_utils/wide_path_buf.h"

namespace quarn {

// Fills `out` with the whole path and returns 0, or returns the Windows error
// code. A path that keeps growing between calls is a failure, never a
// truncated path.
DWORD final_path_of_handle(HANDLE handle, WidePathBuf& out);

// The same, answered without asking the system again for a handle resolved
// lately that has not been closed since and while nothing was renamed
// (handle_path_cache.h). The hooks that close handles and rename files tell
// it through the calls below: closing or renaming before the system's call,
// settled once it has returned.
DWORD remembered_final_path_of_handle(HANDLE handle, WidePathBuf& out);
void final_path_handle_closing(HANDLE handle);
void final_paths_renaming();
void final_paths_settled();

}  // namespace quarn
