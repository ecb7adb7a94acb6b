// Whatever records, processes and manifest states come in, the report does
// not fault, its data is one valid JSON value, and nothing in it could end
// the script element that holds it or start markup there: no '<', '>', '&',
// U+2028 or U+2029 anywhere in the data. The input is split into items at
// 0xFFFF units; each item's first unit picks what it is.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_items.h"
#include "json_check.h"
#include "quarn_runner/manifest.h"
#include "quarn_runner/report.h"

namespace manifest = quarn::runner::manifest;
namespace report = quarn::runner::report;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto items = fuzz_items(data, size);

  // Tag 12: a process (its parent from the tag's high bits, maybe itself or
  // one past the list); 13: the task's command line; 14: a warning.
  std::vector<report::ReportProcess> processes;
  report::ReportTask task;
  for (const auto& [tag, text] : items) {
    if (tag % 16 == 12) {
      report::ReportProcess p;
      p.pid = tag;
      p.parent = (tag >> 8) % 4 == 0 ? report::NO_PROCESS : (tag >> 4) % (processes.size() + 2);
      p.image = text;
      p.command_line = text + text;
      p.start = std::uint64_t(tag) << 40;
      if (tag & 1) p.end = p.start + tag;
      processes.push_back(p);
    } else if (tag % 16 == 13) {
      task.command_line = text;
    } else if (tag % 16 == 14) {
      task.warnings.emplace_back(text.begin(), text.end());  // units cut to bytes: any UTF-8, valid or not
    }
  }
  report::ReportBuilder builder(processes);
  manifest::Reduction reduction(manifest::Settings{});
  for (const auto& [tag, text] : items) {
    const unsigned t = tag % 16;
    if (t < 8) {  // 6 and 7 are no records
      builder.add(std::uint32_t(tag >> 4) % (processes.size() + 2), std::uint8_t(t), text);
      reduction.add(std::uint8_t(t), text);
    }
  }
  const manifest::Manifest m =
      reduction.finish({}, [](std::u16string_view p) { return manifest::PathState(p.size() % 4); }, 0);
  const std::string json = builder.data_json(m, task);
  const std::string error = quarn::test_support::json_error(json);
  const bool breaks_out = json.find_first_of("<>&") != std::string::npos ||
                          json.find("\xE2\x80\xA8") != std::string::npos || json.find("\xE2\x80\xA9") != std::string::npos;
  if (!error.empty() || breaks_out) {
    std::fprintf(stderr, "%s:\n%s", error.empty() ? "data that could leave its script element" : error.c_str(),
                 json.c_str());
    std::abort();
  }
  return 0;
}
