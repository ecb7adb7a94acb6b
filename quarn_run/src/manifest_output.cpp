#include "manifest_output.h"

#include "quarn_runner/manifest_build.h"
#include "quarn_shared/path_spelling.h"

namespace quarn::run {

namespace manifest = quarn::runner::manifest;

std::variant<std::optional<manifest::ManifestFile>, std::string> prepare_manifest(const RunOptions& options) {
  if (!options.manifest) return std::optional<manifest::ManifestFile>();
  auto file = manifest::ManifestFile::create(quarn::path_spelling::full_path(*options.manifest));
  if (auto* error = std::get_if<std::string>(&file)) return *error;
  return std::optional<manifest::ManifestFile>(std::move(std::get<manifest::ManifestFile>(file)));
}

std::optional<std::string> write_manifest(manifest::ManifestFile& file, const std::filesystem::path& channel,
                                          const quarn::runner::FinishedTask& task, const RunOptions& options) {
  quarn::runner::ManifestInputs inputs;
  inputs.exclude = options.exclude;
  inputs.hidden = task.tracing_dlls;
  inputs.declarations = task.declarations;
  inputs.exit_code = task.result.exit_code;
  inputs.terminated = task.result.terminated != 0;
  inputs.terminated_count = task.result.survivors;
  auto built = quarn::runner::build_manifest(channel, inputs);
  if (auto* error = std::get_if<quarn::runner::ApiError>(&built)) return error->message;
  return file.commit(manifest::to_json(std::get<manifest::Manifest>(built)));
}

}  // namespace quarn::run
