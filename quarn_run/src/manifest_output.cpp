#include "manifest_output.h"

#include <windows.h>

#include "kit_core/dll_name.h"
#include "manifest_build.h"

namespace quarn::run {

namespace manifest = quarn::manifest;

namespace {

// The DLL's path as it enters the import table: 8-bit, the ANSI code page.
std::u16string from_ansi(const std::string& s) {
  const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(std::size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), w.data(), n);
  return std::u16string(w.begin(), w.end());
}

// The long form of a path that may be given by its short (8.3) names, as the
// runner passes the DLL when its folder has no 8-bit spelling.
std::u16string long_form(const std::u16string& path) {
  const auto* in = reinterpret_cast<const wchar_t*>(path.c_str());
  const DWORD n = GetLongPathNameW(in, nullptr, 0);
  if (n == 0) return path;
  std::wstring out(n, L'\0');
  const DWORD m = GetLongPathNameW(in, out.data(), n);
  if (m == 0 || m >= n) return path;
  out.resize(m);
  return std::u16string(out.begin(), out.end());
}

}  // namespace

std::variant<std::optional<manifest::ManifestFile>, std::string> prepare_manifest(const RunOptions& options) {
  if (!options.manifest) return std::optional<manifest::ManifestFile>();
  auto file = manifest::ManifestFile::create(manifest::full_path(*options.manifest));
  if (auto* error = std::get_if<std::string>(&file)) return *error;
  return std::optional<manifest::ManifestFile>(std::move(std::get<manifest::ManifestFile>(file)));
}

std::optional<std::string> write_manifest(manifest::ManifestFile& file, const std::filesystem::path& channel,
                                          const std::string& dll_path, const RunOptions& options,
                                          const manifest::Declarations& declarations, std::uint32_t exit_code,
                                          bool terminated, std::uint64_t terminated_count) {
  quarn::runner::ManifestInputs inputs;
  inputs.exclude = options.exclude;
  // Both DLLs: a 32-bit process of the tree loads the one beside it.
  for (const auto mode : {kit::Mode::x64, kit::Mode::x86}) {
    const std::u16string dll = from_ansi(kit::dll_name_for_bitness(dll_path, mode));
    inputs.hidden.push_back(dll);
    inputs.hidden.push_back(long_form(dll));
  }
  inputs.declarations = declarations;
  inputs.exit_code = exit_code;
  inputs.terminated = terminated;
  inputs.terminated_count = terminated_count;
  auto built = quarn::runner::build_manifest(channel, inputs);
  if (auto* error = std::get_if<quarn::runner::ApiError>(&built)) return error->message;
  return file.commit(manifest::to_json(std::get<manifest::Manifest>(built)));
}

}  // namespace quarn::run
