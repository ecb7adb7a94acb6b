#include <windows.h>

#include "quarn_runner/channel.h"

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
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(in.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n);
    n = GetFullPathNameW(in.c_str(), n, full.data(), nullptr);
  }
  if (n == 0 || n >= full.size()) return path;  // the system's open will say what is wrong with it
  full.resize(n);
  return std::filesystem::path(full);
}

}  // namespace quarn::runner
