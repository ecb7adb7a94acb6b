#include <windows.h>

#include "channel.h"

namespace quarn::runner {

std::variant<std::filesystem::path, std::uint32_t> temporary_channel_path() {
  wchar_t dir[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  if (n == 0) return std::uint32_t(GetLastError());
  if (n > MAX_PATH) return std::uint32_t(ERROR_BUFFER_OVERFLOW);
  // GetTempFileNameW reserves the name by creating the file; the channel
  // replaces it.
  wchar_t name[MAX_PATH + 1];
  if (GetTempFileNameW(dir, L"qrn", 0, name) == 0) return std::uint32_t(GetLastError());
  return std::filesystem::path(name);
}

}  // namespace quarn::runner
