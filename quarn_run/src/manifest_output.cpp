#include "manifest_output.h"

#include <windows.h>

#include "quarn_shared/ipc/channel_file.h"
#include "quarn_shared/ipc/channel_reader.h"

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

}  // namespace

std::variant<std::optional<manifest::ManifestFile>, std::string> prepare_manifest(const RunOptions& options) {
  if (!options.manifest) return std::optional<manifest::ManifestFile>();
  auto file = manifest::ManifestFile::create(manifest::full_path(*options.manifest));
  if (auto* error = std::get_if<std::string>(&file)) return *error;
  return std::optional<manifest::ManifestFile>(std::move(std::get<manifest::ManifestFile>(file)));
}

std::optional<std::string> write_manifest(manifest::ManifestFile& file, const std::filesystem::path& channel,
                                          const std::string& dll_path, const RunOptions& options,
                                          const manifest::Declarations& declarations, std::uint32_t exit_code) {
  manifest::Settings settings;
  // A relative prefix is a folder under the current one, as the task sees it.
  for (const auto& prefix : options.exclude) settings.exclude.push_back(manifest::full_path(prefix));
  const std::wstring channel_w = channel.wstring();
  settings.hidden = {manifest::full_path(std::u16string(channel_w.begin(), channel_w.end())), from_ansi(dll_path)};

  auto mapped = quarn::map_channel_file(channel);
  if (auto* error = std::get_if<quarn::FileError>(&mapped)) return "cannot read the channel: " + error->message;
  auto reader = quarn::ChannelReader::over(std::get<quarn::MappedFile>(mapped).bytes());
  if (auto* error = std::get_if<std::string>(&reader)) return "cannot read the channel: " + *error;
  manifest::Reduction reduction(settings);
  reduction.add_channel(std::get<quarn::ChannelReader>(reader));
  return file.commit(manifest::to_json(reduction.finish(declarations, manifest::probe_path_state, exit_code)));
}

}  // namespace quarn::run
