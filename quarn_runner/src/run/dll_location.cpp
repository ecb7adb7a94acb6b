#include "dll_location.h"

#include <windows.h>

#include <optional>
#include <span>

#include "kit_core/pe.h"
#include "lum_ipc_str/os_error.h"
#include "lum_ipc_str/utf.h"
#include "quarn_shared/path_spelling.h"

namespace quarn::runner {

namespace {

std::wstring own_folder() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&own_folder), &self))
    self = nullptr;
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// The ANSI form, only if every character survives the trip (no best-fit
// look-alikes: the loader would then open another name).
bool to_ansi(const std::wstring& path, std::string& out) {
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), -1, nullptr, 0, nullptr, &lossy);
  if (n <= 0 || lossy) return false;
  out.assign(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), -1, out.data(), n, nullptr, &lossy);
  out.resize(static_cast<std::size_t>(n - 1));
  return !lossy;
}

std::wstring wstring_of(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

std::string utf8(const std::wstring& s) {
  return lum_ipc_str::utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

// Any DLL loads into the task's processes and leaves the channel empty, so a
// DLL the caller names must be the tracing DLL, whatever its file is called:
// the name its export table gives it (kept by a renamed copy). The error
// text, or nothing.
std::optional<std::string> not_the_tracing_dll(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const std::uint32_t code = GetLastError();  // before the message is built
    return "cannot read the tracing DLL " + utf8(path) + ": " + lum_ipc_str::os_error_text(code);
  }
  LARGE_INTEGER size = {};
  HANDLE mapping = GetFileSizeEx(file, &size) && size.QuadPart > 0
                       ? CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr)
                       : nullptr;
  CloseHandle(file);
  const void* view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
  if (mapping != nullptr) CloseHandle(mapping);
  std::string name;
  if (view != nullptr) {
    name = kit::pe::module_name(
        std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(view), static_cast<std::size_t>(size.QuadPart)));
    UnmapViewOfFile(view);
  }
  const std::string expected = utf8(TRACING_DLL_NAME);
  bool same = name.size() == expected.size();
  for (std::size_t i = 0; same && i < name.size(); ++i)
    same = (name[i] >= 'A' && name[i] <= 'Z' ? char(name[i] - 'A' + 'a') : name[i]) == expected[i];
  if (same) return std::nullopt;
  return utf8(path) + " is not the tracing DLL " + expected + ": " +
         (name.empty() ? std::string("it is no DLL with an export table") : "it calls itself " + name);
}

}  // namespace

std::variant<std::string, DllPathError> locate_tracing_dll(const std::wstring& named) {
  const std::wstring path = named.empty() ? own_folder() + TRACING_DLL_NAME : wstring_of(quarn::path_spelling::full_path(std::u16string(named.begin(), named.end())));
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return DllPathError{"cannot find the tracing DLL: " + utf8(path) + " is not there"};
  // The default, beside this code, is the one shipped with it.
  if (!named.empty())
    if (auto wrong = not_the_tracing_dll(path)) return DllPathError{*wrong};
  std::string ansi;
  if (to_ansi(path, ansi)) return ansi;
  // A folder name outside the 8-bit code page may still have a short form,
  // asked for only within MAX_PATH: no loader takes a longer DLL name, and
  // Wine 8's GetShortPathNameW, like its GetLongPathNameW, overruns its
  // buffer on long paths.
  if (path.size() >= MAX_PATH)
    return DllPathError{"the tracing DLL's path cannot be written in 8-bit characters: " + utf8(path)};
  // The file's own name stays long where it can: the kit finds the DLL's
  // 32-bit twin by that name (NAME.dll -> NAME32.dll), which a short name
  // (QUARN_~1.DLL) would break.
  const auto slash = path.find_last_of(L"\\/");
  if (slash != std::wstring::npos) {
    const std::wstring folder = path.substr(0, slash);
    std::wstring short_folder(folder.size() + 1, L'\0');
    const DWORD m = GetShortPathNameW(folder.c_str(), short_folder.data(), static_cast<DWORD>(short_folder.size()));
    if (m != 0 && m < short_folder.size()) {
      short_folder.resize(m);
      if (to_ansi(short_folder + path.substr(slash), ansi)) return ansi;
    }
  }
  std::wstring short_path(path.size() + 1, L'\0');
  const DWORD n = GetShortPathNameW(path.c_str(), short_path.data(), static_cast<DWORD>(short_path.size()));
  if (n != 0 && n < short_path.size()) {
    short_path.resize(n);
    if (to_ansi(short_path, ansi)) return ansi;
  }
  return DllPathError{"the tracing DLL's path cannot be written in 8-bit characters: " + utf8(path)};
}

}  // namespace quarn::runner
