#include "windows/winapi_utils/final_path.h"

namespace quarn {

namespace {
// A path that another thread renames while we ask may need more room on the
// second call than the first reported. One more call with the new size takes
// that in; a path that still grows is given up rather than cut.
constexpr int MAX_GROWTHS = 2;
}  // namespace

DWORD final_path_of_handle(HANDLE handle, WidePathBuf& out) {
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  DWORD capacity = static_cast<DWORD>(out.capacity());
  for (int attempt = 0;; ++attempt) {
    const DWORD result = GetFinalPathNameByHandleW(handle, reinterpret_cast<wchar_t*>(out.data()), capacity, 0);
    if (result == 0) {
      const DWORD error = GetLastError();
      return error != 0 ? error : ERROR_GEN_FAILURE;
    }
    // Fits: the result is the length without terminator.
    if (result <= capacity) {
      out.set_size(result);
      return 0;
    }
    // Too small: the result is the size needed, terminator included.
    if (attempt == MAX_GROWTHS) return ERROR_INSUFFICIENT_BUFFER;
    out.reserve(result);
    capacity = result;
  }
}

}  // namespace quarn
