#include "windows/winapi_utils/final_path.h"

#include <cstdint>

#include "windows/winapi_utils/final_path_steps.h"
#include "windows/winapi_utils/handle_path_cache.h"

namespace quarn {
namespace {

// Eight handles: a listing in progress on a few threads, the roots that
// names are opened under. A path longer than 520 units is resolved each time.
HandlePathCache<8, 520> g_handle_paths;

std::uintptr_t handle_key(HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); }

}  // namespace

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

DWORD remembered_final_path_of_handle(HANDLE handle, WidePathBuf& out) {
  return g_handle_paths.path_of(handle_key(handle), out,
                                [&](WidePathBuf& buffer) { return final_path_of_handle(handle, buffer); });
}

void final_path_handle_closing(HANDLE handle) { g_handle_paths.closing(handle_key(handle)); }

void final_paths_renaming() { g_handle_paths.paths_changing(); }

void final_paths_settled() { g_handle_paths.settled(); }

}  // namespace quarn
