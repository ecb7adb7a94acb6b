#include "quarn_runner/report_build.h"

#include <algorithm>

namespace quarn::runner {

std::vector<report::ReportProcess> report_processes(const ProcessTable& table) {
  static_assert(report::NO_PROCESS == NO_PROCESS, "the report and the table say \"no process\" alike");
  std::vector<report::ReportProcess> out;
  out.reserve(table.processes.size());
  for (const TracedProcess& p : table.processes) {
    report::ReportProcess r;
    r.pid = p.pid;
    r.parent = p.parent;
    r.bits = p.bits;
    r.image = p.image;
    r.command_line = p.command_line;
    r.start = p.start;
    r.end = p.end;
    r.exit_code = p.exit_code;
    out.push_back(std::move(r));
  }
  return out;
}

std::variant<std::string, ApiError> build_report(const ChannelRecords& records, const std::filesystem::path& channel,
                                                 const ReportInputs& inputs) {
  const ProcessTable* table = inputs.manifest.processes;
  report::ReportBuilder builder(table ? report_processes(*table) : std::vector<report::ReportProcess>());
  // The records counted as the reduction folds them in, each under the
  // spelling of its manifest entry: one walk of the channel, and every
  // spelling of one file (a short name, a volume's device name) on the
  // entry's node.
  auto built = build_manifest(records, channel, inputs.manifest,
                              [&](const ChannelSlot& s, std::u16string_view path, std::uint32_t process,
                                  std::u16string_view spelling) { builder.add(process, s.mode, path, spelling); });
  if (auto* error = std::get_if<ApiError>(&built)) return *error;
  report::ReportTask task = inputs.task;
  if (!table) task.warnings.push_back("which process made each record is not known: the task has no process table");
  else if (std::any_of(table->processes.begin(), table->processes.end(),
                       [](const TracedProcess& p) { return p.image_cut || p.command_line_cut; }))
    task.warnings.push_back("some image paths or command lines did not fit the process table: they are shown empty");
  return builder.page(std::get<manifest::Manifest>(built), task);
}

}  // namespace quarn::runner
