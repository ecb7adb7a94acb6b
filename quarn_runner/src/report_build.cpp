#include "quarn_runner/report_build.h"

#include "quarn_runner/records.h"

namespace quarn::runner {

std::variant<std::string, ApiError> build_report(const std::filesystem::path& channel, const ReportInputs& inputs) {
  auto built = build_manifest(channel, inputs.manifest);
  if (auto* error = std::get_if<ApiError>(&built)) return *error;
  auto read = read_channel_records(channel);
  if (auto* error = std::get_if<ApiError>(&read)) return *error;
  report::ReportBuilder builder(inputs.processes);
  std::get<ChannelRecords>(read).reader.walk([&](const ChannelSlot& s) {
    if (s.state != SlotState::Record) return;
    const std::uint32_t owner = s.slot < inputs.slot_owner.size() ? inputs.slot_owner[std::size_t(s.slot)] : report::NO_PROCESS;
    builder.add(owner, s.mode, s.path_bytes);
  });
  return builder.page(std::get<manifest::Manifest>(built), inputs.task);
}

}  // namespace quarn::runner
