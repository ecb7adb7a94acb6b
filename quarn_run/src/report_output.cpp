#include "report_output.h"

#include <cstdio>

#include "kit/phase_times.h"
#include "manifest_output.h"
#include "quarn_runner/report_build.h"
#include "quarn_shared/path_spelling.h"

namespace quarn::run {

std::variant<std::optional<quarn::runner::OutputFile>, std::string> prepare_report(const RunOptions& options) {
  if (!options.report) return std::optional<quarn::runner::OutputFile>();
  auto file = quarn::runner::OutputFile::create(quarn::path_spelling::full_path(*options.report), "report");
  if (auto* error = std::get_if<std::string>(&file)) return *error;
  return std::optional<quarn::runner::OutputFile>(std::move(std::get<quarn::runner::OutputFile>(file)));
}

std::optional<std::string> write_report(quarn::runner::OutputFile& file, const quarn::runner::ChannelRecords& records,
                                        const std::filesystem::path& channel, const quarn::runner::FinishedTask& task,
                                        const RunOptions& options, const std::u16string& command_line,
                                        const quarn::runner::ProcessTable* processes) {
  quarn::runner::ReportInputs inputs;
  inputs.manifest = manifest_inputs(task, options, processes);
  inputs.task.command_line = command_line;
  inputs.task.exit_code = task.tree.exit_code;
  if (task.tree.end == quarn::runner::TaskEndReason::Interrupted) {
    inputs.task.cut_short = true;
    inputs.task.warnings.push_back("the task was interrupted: its processes were terminated, and the records cover "
                                   "only what they did until then");
  }
  kit::phase::Scope timed("run-report-page");
  auto page = quarn::runner::build_report(records, channel, inputs);
  if (auto* error = std::get_if<quarn::runner::ApiError>(&page)) return error->message;
  const std::string& text = std::get<std::string>(page);
  // A short write leaves the stream's error set: commit() then fails with
  // the system's reason.
  std::fwrite(text.data(), 1, text.size(), file.stream());
  return file.commit();
}

}  // namespace quarn::run
