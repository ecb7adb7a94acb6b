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

}  // namespace quarn
