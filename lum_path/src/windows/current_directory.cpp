// The process's current directory, whatever its length.
#include <windows.h>

#include "lum_path/make_absolute.h"

namespace lum_path {

CurrentDirectoryResult system_current_directory() {
  std::u16string dir;
  DWORD size = GetCurrentDirectoryW(0, nullptr);  // units including the terminator
  for (;;) {
    if (size == 0) return static_cast<std::uint32_t>(GetLastError());
    dir.resize(size);
    const DWORD got = GetCurrentDirectoryW(size, reinterpret_cast<wchar_t*>(dir.data()));
    if (got == 0) return static_cast<std::uint32_t>(GetLastError());
    if (got < size) {
      dir.resize(got);
      return dir;
    }
    // Another thread made the directory longer between the two calls.
    size = got;
  }
}

}  // namespace lum_path
