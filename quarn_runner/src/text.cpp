/*
 * Converts between the UTF-8 of C callers, the UTF-16 used inside and the platform's paths.
 * Malformed C input is refused, while the UTF-8 path conversions are lossy: they replace what they
 * cannot convert instead of failing.
 */
#include "text.h"

#include <cstring>

#include "lum_ipc_str/utf.h"

namespace quarn::runner {

std::optional<std::u16string> utf16_from_c(const char* text) {
  if (text == nullptr) return std::nullopt;
  return lum_ipc_str::utf8_to_utf16(std::string_view(text, std::strlen(text)));
}

#ifdef _WIN32
std::filesystem::path path_from_utf16(std::u16string_view path) {
  // wchar_t is 16 bits wide on Windows, so the units are copied one by one, unpaired surrogates
  // included.
  return std::filesystem::path(std::wstring(path.begin(), path.end()));
}
std::u16string path_to_utf16(const std::filesystem::path& path) {
  const std::wstring& w = path.native();
  return std::u16string(w.begin(), w.end());
}
#else
// Outside Windows a path is bytes; the library's are UTF-8.
std::filesystem::path path_from_utf16(std::u16string_view path) {
  return std::filesystem::path(lum_ipc_str::utf16_to_utf8_lossy(path));
}
std::u16string path_to_utf16(const std::filesystem::path& path) {
  return lum_ipc_str::utf8_to_utf16_lossy(path.native());
}
#endif

std::string path_to_utf8(const std::filesystem::path& path) {
  return lum_ipc_str::utf16_to_utf8_lossy(path_to_utf16(path));
}

std::string quoted(std::string_view text) {
  std::string out = "'";
  out += text;
  out += '\'';
  return out;
}

}  // namespace quarn::runner
