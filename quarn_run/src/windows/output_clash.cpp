#include "windows/output_clash.h"

#include <windows.h>

#include "kit_core/dll_name.h"
#include "lum_ipc_str/utf.h"
#include "nt_prototypes/ntdll.h"
#include "quarn_shared/path_spelling.h"


namespace quarn::run {
namespace {

namespace spelling = quarn::path_spelling;

const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// A regular file (not a folder, not a device) that exists under `path`.
bool is_file(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(wide(spelling::verbatim(spelling::full_path(path))));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::u16string module_path(HMODULE module) {
  std::u16string path(MAX_PATH, u'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, reinterpret_cast<wchar_t*>(path.data()), DWORD(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::u16string system_folder(UINT (WINAPI* get)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH];
  const UINT n = get(buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), n);
}

std::u16string folder_of(const std::u16string& path) {
  const auto slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

// The file CreateProcess runs for a command line that begins with `name`:
// with no folder in the name it looks in the runner's folder, the current
// one, the system folders and PATH, and ".exe" is added to a name without
// an extension. Nothing when no such file exists (the start will say so).
std::optional<std::u16string> find_program(const std::u16string& name) {
  const auto base_at = name.find_last_of(u"\\/:");
  const std::u16string base = base_at == std::u16string::npos ? name : name.substr(base_at + 1);
  std::vector<std::u16string> names;
  if (base.find(u'.') == std::u16string::npos) names.push_back(name + u".exe");
  names.push_back(name);
  if (base_at != std::u16string::npos) {
    for (const auto& n : names)
      if (is_file(n)) return n;
    return std::nullopt;
  }
  std::vector<std::u16string> folders = {folder_of(module_path(nullptr)), u"."};
  folders.push_back(system_folder(GetSystemDirectoryW));
  folders.push_back(system_folder(GetWindowsDirectoryW));
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size != 0) {
    std::u16string path(size, u'\0');
    const DWORD got = GetEnvironmentVariableW(L"PATH", reinterpret_cast<wchar_t*>(path.data()), size);
    path.resize(got < size ? got : 0);
    for (std::size_t i = 0; i <= path.size();) {
      std::size_t end = path.find(u';', i);
      if (end == std::u16string::npos) end = path.size();
      if (end > i) folders.push_back(path.substr(i, end - i));
      i = end + 1;
    }
  }
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    for (const auto& n : names) {
      const std::u16string candidate = folder + u"\\" + n;
      if (is_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace

FileIdentity identify_file(const std::u16string& path) {
  FileIdentity out;
  const std::u16string full = spelling::full_path(path);
  if (spelling::is_device_path(full)) {
    out.device = true;
    out.key = full;
    return out;
  }
  // Opened without access and with every sharing mode: whatever the file is
  // (a running program, the channel of another task), it stays untouched.
  HANDLE h = CreateFileW(wide(spelling::verbatim(full)), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK)
      out.device = true;
    else if (GetFileInformationByHandle(h, &info))
      out.id = FileId{info.dwVolumeSerialNumber, (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    CloseHandle(h);
  }
  out.key = spelling::strip_verbatim(spelling::long_form(full));
  // The system's own upcase table (ntdll), as the file system uses it; not
  // user32's CharUpperBuffW, whose DLL alone costs 14 to 27 ms of the
  // runner's start under Wine.
  for (char16_t& c : out.key) c = char16_t(RtlUpcaseUnicodeChar(wchar_t(c)));
  return out;
}

std::optional<UsageError> check_outputs(const RunOptions& options) {
  const auto outputs = output_names(options, identify_file);
  if (outputs.empty()) return std::nullopt;
  std::vector<GuardedFile> guarded;
  const auto guard = [&](const char* what, const std::u16string& path) {
    guarded.push_back(GuardedFile{what, path, identify_file(path)});
  };
  if (auto program = find_program(options.command[0])) guard("the program", spelling::full_path(*program));
  for (std::size_t i = 1; i < options.command.size(); ++i)
    if (!options.command[i].empty() && is_file(options.command[i])) guard("the argument", options.command[i]);
  const std::u16string runner = module_path(nullptr);
  if (!runner.empty()) {
    guard("the runner", runner);
    const std::u16string dll = folder_of(runner) + u"\\quarn_preload_windows.dll";
    guard("the tracing DLL", dll);
    guard("the tracing DLL",
          lum_ipc_str::utf8_to_utf16_lossy(kit::dll_name_for_bitness(lum_ipc_str::utf16_to_utf8_lossy(dll), kit::Mode::x86)));
  }
  return output_clash(outputs, guarded);
}

}  // namespace quarn::run
