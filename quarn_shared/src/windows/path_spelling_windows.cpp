#include <windows.h>

#include "quarn_shared/path_spelling.h"

namespace quarn::path_spelling {
namespace {

const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

}  // namespace

std::u16string full_path(std::u16string_view path) {
  const std::u16string in(path);
  std::u16string out(MAX_PATH, u'\0');
  for (int tries = 0; tries < 3; ++tries) {
    const DWORD n = GetFullPathNameW(wide(in), static_cast<DWORD>(out.size()), reinterpret_cast<wchar_t*>(out.data()),
                                     nullptr);
    if (n == 0) return in;
    if (n < out.size()) {
      out.resize(n);
      return out;
    }
    out.assign(n, u'\0');  // n counts the terminating zero here
  }
  return in;
}

std::u16string long_form(std::u16string_view full) {
  return expand_short_names(full, [](const std::u16string& prefix) -> std::optional<std::u16string> {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileExW(wide(prefix), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    FindClose(h);
    return std::u16string(reinterpret_cast<const char16_t*>(found.cFileName));
  });
}

}  // namespace quarn::path_spelling
