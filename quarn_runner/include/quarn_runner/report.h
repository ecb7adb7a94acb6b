// The report of a task: one self-contained HTML page (quarn_run --report)
// that shows the tree of the task's processes and, for the whole task or one
// process, the folders it touched, the paths it probed and found absent, and
// what it wrote; opening a file shows which processes touched it and how.
//
// The page needs nothing beside itself: its style and script are inline, it
// loads nothing. Its data is one JSON document inside the page (a
// <script type="application/json"> element), aggregated here per path and
// process so that a task of millions of records stays a page of megabytes,
// and drawn lazily by the page's script. Every character that could end the
// element or start markup inside it ('<', '>', '&') and the two line
// separators that older script engines took for line ends (U+2028, U+2029)
// are \u escapes in that JSON, so that no path can break out of it.
//
// The states of the paths (a file read, a probe of an absent one, an output
// deleted) are the manifest's: the report joins the manifest's entries to the
// records by the manifest's own path keys and derives none of its own.
//
// Use: a ReportBuilder with the processes, add each record with the process
// that made it (NO_PROCESS when not known) and, where the reduction gives it
// (manifest::RecordVisit), the spelling of its manifest entry, then page()
// with the manifest reduced from the same records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_runner/manifest.h"

namespace quarn::runner::report {

// The page's format: the embedded JSON's "version" and the page's
// <meta name="quarn-report-version">. A reader of the JSON checks it.
inline constexpr int REPORT_VERSION = 1;

inline constexpr std::uint32_t NO_PROCESS = 0xFFFFFFFF;

// One process of the task as the report shows it.
struct ReportProcess {
  std::uint32_t pid = 0;              // 0 when not known
  std::uint32_t parent = NO_PROCESS;  // position of its parent in the list, when traced
  std::uint32_t bits = 0;             // 32 or 64; 0 when not known
  std::u16string image;
  std::u16string command_line;
  // FILETIME units (100 ns since 1601-01-01, UTC); 0 when not known.
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;
  std::optional<std::uint32_t> exit_code;
};

// What the page says of the task as a whole.
struct ReportTask {
  std::u16string command_line;
  std::optional<std::uint32_t> exit_code;
  // The task was cut short (interrupted): its records are incomplete even
  // where the manifest has no gap.
  bool cut_short = false;
  // What a reader must know beyond the manifest's gaps (why the task was
  // cut short, what is not known of its processes): one line each (UTF-8),
  // shown at the top.
  std::vector<std::string> warnings;
};

// Aggregates records into per-path, per-process counts of each mode.
// Not thread-safe.
class ReportBuilder {
 public:
  explicit ReportBuilder(std::vector<ReportProcess> processes);
  ~ReportBuilder();
  ReportBuilder(ReportBuilder&&) noexcept;
  ReportBuilder& operator=(ReportBuilder&&) noexcept;

  // One record: the position of its process in the list (NO_PROCESS, or a
  // position past the list, when not known), its mode byte and its path. A
  // byte that is no mode is ignored.
  void add(std::uint32_t process, std::uint8_t mode, std::u16string_view path);
  // The same with the spelling of the path's manifest entry (empty: none):
  // the record is then shown on that entry's node, as are the other
  // spellings of its file (an 8.3 short name, a volume's device name), which
  // the path alone would place on nodes of their own.
  void add(std::uint32_t process, std::uint8_t mode, std::u16string_view path, std::u16string_view spelling);

  std::uint64_t records() const;
  std::size_t distinct_paths() const;

  // The page (UTF-8). `manifest` gives each path's state; its entries that
  // no record named (contents of a folder renamed into place) are shown too.
  std::string page(const manifest::Manifest& manifest, const ReportTask& task) const;

  // The page's data alone, as embedded (escaped for the script element).
  std::string data_json(const manifest::Manifest& manifest, const ReportTask& task) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// JSON text made safe to stand inside a <script> element: '<', '>', '&',
// U+2028 and U+2029 as \u escapes. Only valid where they stand inside JSON
// strings (where they are the same characters to a JSON reader).
std::string escape_for_script(std::string_view json);

}  // namespace quarn::runner::report
