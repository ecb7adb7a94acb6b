#include <windows.h>

#include <cstdio>

#include "quarn_runner/channel.h"
#include "quarn_shared/path_spelling.h"
#include "run/runner_pipe.h"

namespace quarn::runner {

std::variant<std::filesystem::path, std::uint32_t> temporary_channel_path() {
  wchar_t dir[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  if (n == 0) return std::uint32_t(GetLastError());
  if (n > MAX_PATH) return std::uint32_t(ERROR_BUFFER_OVERFLOW);
  // Not GetTempFileNameW: it reserves the name by creating a file, which the
  // channel then replaces (0.15 ms, and under Wine the replaced file's
  // removal at the end takes 0.3 ms longer than a fresh one's).
  unsigned char random[8];
  if (auto failed = random_bytes(random, sizeof random); std::holds_alternative<unsigned long>(failed))
    return std::uint32_t(std::get<unsigned long>(failed));
  wchar_t name[24];
  std::swprintf(name, sizeof name / sizeof name[0], L"qrn%02x%02x%02x%02x%02x%02x%02x%02x.tmp", random[0],
                random[1], random[2], random[3], random[4], random[5], random[6], random[7]);
  return std::filesystem::path(std::wstring(dir, n) + name);
}

bool name_taken(std::uint32_t os_error) { return os_error == ERROR_FILE_EXISTS || os_error == ERROR_ALREADY_EXISTS; }

std::filesystem::path absolute_channel_path(const std::filesystem::path& path) {
  const std::wstring& in = path.native();
  if (in.empty()) return path;
  // The path itself where the system cannot: its open will say what is wrong with it.
  const std::u16string full = quarn::path_spelling::full_path(std::u16string(in.begin(), in.end()));
  return std::filesystem::path(std::wstring(full.begin(), full.end()));
}

}  // namespace quarn::runner
