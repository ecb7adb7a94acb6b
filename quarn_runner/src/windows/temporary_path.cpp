#include <windows.h>

#include "quarn_runner/channel.h"
#include "quarn_shared/path_spelling.h"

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

std::filesystem::path absolute_channel_path(const std::filesystem::path& path) {
  const std::wstring& in = path.native();
  if (in.empty()) return path;
  // The path itself where the system cannot: its open will say what is wrong with it.
  const std::u16string full = quarn::path_spelling::full_path(std::u16string(in.begin(), in.end()));
  return std::filesystem::path(std::wstring(full.begin(), full.end()));
}

}  // namespace quarn::runner
