#include <windows.h>

#include "lum_ipc_str/os_error.h"

namespace lum_ipc_str {

std::string os_error_text(std::uint32_t code) {
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length == 0) {
    const DWORD format_error = GetLastError();
    if (message) LocalFree(message);
    return format_os_error(code, std::nullopt, format_error);
  }
  std::string text = format_os_error(code, std::u16string_view(reinterpret_cast<char16_t*>(message), length), 0);
  LocalFree(message);
  return text;
}

}  // namespace lum_ipc_str
