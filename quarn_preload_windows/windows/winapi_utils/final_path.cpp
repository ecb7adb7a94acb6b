/*
 * Supplies GetFinalPathNameByHandleW and GetLastError as the two callables of fill_final_path,
 * which does the growing and retrying.
 */
#include "windows/winapi_utils/final_path.h"

#include "windows/winapi_utils/final_path_steps.h"

namespace quarn {

// A null handle is refused before any query, leaving `out` untouched.
DWORD final_path_of_handle(HANDLE handle, WidePathBuf& out) {
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  return fill_final_path(
      out,
      [&](char16_t* units, std::size_t capacity) -> std::size_t {
        // Flags 0: normalized, with a DOS volume name (\\?\C:\..., \\?\UNC\...).
        return GetFinalPathNameByHandleW(handle, reinterpret_cast<wchar_t*>(units), static_cast<DWORD>(capacity), 0);
      },
      [] { return static_cast<std::uint32_t>(GetLastError()); });
}

}  // namespace quarn
