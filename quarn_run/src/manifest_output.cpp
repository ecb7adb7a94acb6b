#include "manifest_output.h"

#include "kit/phase_times.h"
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

quarn::runner::ManifestInputs manifest_inputs(const quarn::runner::FinishedTask& task, const RunOptions& options,
                                              const quarn::runner::ProcessTable* processes) {
  quarn::runner::ManifestInputs inputs;
  inputs.exclude = options.exclude;
  inputs.hidden = task.tracing_dlls;
  inputs.declarations = task.declarations;
  inputs.exit_code = task.result.exit_code;
  inputs.terminated = task.result.terminated != 0;
  inputs.terminated_count = task.result.survivors;
  inputs.processes = processes;
  return inputs;
}

std::optional<std::string> write_manifest(manifest::ManifestFile& file, const quarn::runner::ChannelRecords& records,
                                          const std::filesystem::path& channel,
                                          const quarn::runner::FinishedTask& task, const RunOptions& options,
                                          const quarn::runner::ProcessTable* processes) {
  const std::int64_t building = kit::phase::now();
  auto built = quarn::runner::build_manifest(records, channel, manifest_inputs(task, options, processes));
  kit::phase::note("run-manifest-build", building);
  if (auto* error = std::get_if<quarn::runner::ApiError>(&built)) return error->message;
  const std::int64_t drawing = kit::phase::now();
  const std::string json = manifest::to_json(std::get<manifest::Manifest>(built));
  kit::phase::note("run-manifest-json", drawing);
  kit::phase::Scope writing("run-manifest-write");
  return file.commit(json);
}

}  // namespace quarn::run
