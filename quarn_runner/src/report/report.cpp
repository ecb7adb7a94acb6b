// The report: records counted per raw path and process as they come, then,
// once, the paths folded into a tree of folders by the manifest's keys, the
// manifest's states set on it, and the page written around its JSON.
#include "quarn_runner/report.h"

#include <array>
#include <unordered_map>

#include "manifest/path_key.h"
#include "quarn_runner/listing.h"
#include "quarn_shared/access_record.h"

namespace quarn::runner::report {

namespace {

// The page around its data: report_page.inc holds PAGE_HEAD (up to the data
// element's opening tag) and PAGE_TAIL (from its closing tag on).
#include "report/report_page.inc"

using Counts = std::array<std::uint32_t, ACCESS_MODE_COUNT>;

// A node's state, as the page's script decodes it: the input state in bits
// 0-2 (0 none, then file, dir, absent, unknown), the output state in bits 3-5
// (0 none, then file, dir, deleted, unknown), listed in bit 6, changed by the
// task after it was read in bit 7.
std::uint32_t state_code(manifest::PathState state) {
  switch (state) {
    case manifest::PathState::File: return 1;
    case manifest::PathState::Dir: return 2;
    case manifest::PathState::Absent: return 3;
    case manifest::PathState::Unknown: return 4;
  }
  return 4;
}
constexpr std::uint32_t OUTPUT_SHIFT = 3;
constexpr std::uint32_t LISTED_BIT = 1u << 6;
constexpr std::uint32_t CHANGED_BIT = 1u << 7;

// The folder tree the page shows: each node a component below its parent,
// the roots a drive ("C:"), a share ("\\srv\share"), a volume, or one of the
// two groups below for what is no file-system path.
class PathTree {
 public:
  static constexpr std::uint32_t NONE = 0xFFFFFFFF;

  // The node of a spelling (split_path's File kind), made with its folders.
  std::uint32_t file(std::u16string_view spelling) {
    const std::size_t root = manifest::root_length(spelling);
    key_.clear();
    for (std::size_t i = 0; i < root; ++i) key_.push_back(manifest::fold_unit(spelling[i]));
    std::uint32_t node = child(NONE, root == 0 ? std::u16string_view(u"(relative)") : spelling.substr(0, root));
    manifest::for_each_component(spelling, [&](std::u16string_view component) {
      key_.push_back(u'\\');
      for (char16_t c : component) key_.push_back(manifest::fold_unit(c));
      node = child(node, component);
    });
    return node;
  }

  // A device, an object-manager name or an empty path: one node under its
  // group, named by the whole spelling.
  std::uint32_t other(std::u16string_view group, std::u16string_view spelling) {
    key_.assign(u"\0", 1);
    key_.append(group);
    const std::uint32_t top = child(NONE, group);
    key_.push_back(u'\\');
    for (char16_t c : spelling) key_.push_back(manifest::fold_unit(c));
    return child(top, spelling.empty() ? std::u16string_view(u"(empty)") : spelling);
  }

  std::uint32_t of_raw(std::u16string_view raw) {
    const manifest::PathSpan span = manifest::split_path(raw);
    switch (span.kind) {
      case manifest::PathKind::File: return file(manifest::spelling_of(raw, span));
      case manifest::PathKind::Device: return other(u"(devices)", manifest::spelling_of(raw, span));
      case manifest::PathKind::Object: return other(u"(system objects)", raw);
      case manifest::PathKind::Empty: break;
    }
    return other(u"(empty paths)", raw);
  }

  std::vector<std::uint32_t> parent;
  std::vector<std::u16string> name;
  std::vector<std::uint32_t> state;

 private:
  // The node of key_ (the folded path so far), made below `up` when new:
  // a parent is always made before its children, so a node's position is
  // above its parent's (the page sums counts upwards in one pass on that).
  std::uint32_t child(std::uint32_t up, std::u16string_view component) {
    auto [it, made] = index_.try_emplace(key_, std::uint32_t(parent.size()));
    if (made) {
      parent.push_back(up);
      name.emplace_back(component);
      state.push_back(0);
    }
    return it->second;
  }

  std::u16string key_;
  std::unordered_map<std::u16string, std::uint32_t> index_;
};

// Milliseconds since 1970 (what the page's Date takes) of a FILETIME.
std::optional<std::int64_t> unix_ms(std::uint64_t filetime) {
  constexpr std::uint64_t EPOCH_1970 = 116444736000000000ull;
  if (filetime == 0) return std::nullopt;
  return (std::int64_t(filetime) - std::int64_t(EPOCH_1970)) / 10000;
}

template <class T>
void append_optional(std::string& out, const std::optional<T>& value) {
  out += value ? std::to_string(*value) : "null";
}

}  // namespace

struct ReportBuilder::Impl {
  std::vector<ReportProcess> processes;
  std::unordered_map<std::u16string, std::uint32_t> raw_index;
  std::vector<std::u16string> raws;
  // Per raw path: the spelling of its manifest entry, where it was given.
  std::vector<std::u16string> spellings;
  // Counts per (raw path, process), by mode.
  std::unordered_map<std::uint64_t, std::uint32_t> touch_index;
  std::vector<std::uint64_t> touch_keys;
  std::vector<Counts> touch_counts;
  std::uint64_t records = 0;
  bool unknown_process = false;

  void add(std::uint32_t process, std::uint8_t mode, std::u16string_view path, std::u16string_view spelling) {
    if (!is_access_mode(mode)) return;
    if (process >= processes.size()) {
      process = NO_PROCESS;
      unknown_process = true;
    }
    auto [r, made] = raw_index.try_emplace(std::u16string(path), std::uint32_t(raws.size()));
    if (made) {
      raws.emplace_back(path);
      spellings.emplace_back(spelling);
    }
    const std::uint64_t key = (std::uint64_t(r->second) << 32) | process;
    auto [t, new_touch] = touch_index.try_emplace(key, std::uint32_t(touch_keys.size()));
    if (new_touch) {
      touch_keys.push_back(key);
      touch_counts.push_back({});
    }
    ++touch_counts[t->second][mode];
    ++records;
  }
};

ReportBuilder::ReportBuilder(std::vector<ReportProcess> processes) : impl_(std::make_unique<Impl>()) {
  impl_->processes = std::move(processes);
}
ReportBuilder::~ReportBuilder() = default;
ReportBuilder::ReportBuilder(ReportBuilder&&) noexcept = default;
ReportBuilder& ReportBuilder::operator=(ReportBuilder&&) noexcept = default;

void ReportBuilder::add(std::uint32_t process, std::uint8_t mode, std::u16string_view path) {
  impl_->add(process, mode, path, {});
}

void ReportBuilder::add(std::uint32_t process, std::uint8_t mode, std::u16string_view path,
                        std::u16string_view spelling) {
  impl_->add(process, mode, path, spelling);
}

std::uint64_t ReportBuilder::records() const { return impl_->records; }
std::size_t ReportBuilder::distinct_paths() const { return impl_->raws.size(); }

std::string ReportBuilder::data_json(const manifest::Manifest& manifest, const ReportTask& task) const {
  const Impl& m = *impl_;
  PathTree tree;
  std::vector<std::uint32_t> node_of_raw(m.raws.size());
  // A raw path by its manifest entry's spelling where the reduction gave it,
  // else by its own.
  for (std::size_t i = 0; i < m.raws.size(); ++i)
    node_of_raw[i] = m.spellings[i].empty() ? tree.of_raw(m.raws[i]) : tree.file(m.spellings[i]);
  // The manifest's entries by their own spelling: the node of the records
  // that made them.
  for (const auto& entry : manifest.inputs) tree.state[tree.file(entry.path)] |= state_code(entry.state) |
                                                                               (entry.changed_by_task ? CHANGED_BIT : 0);
  for (const auto& entry : manifest.outputs)
    tree.state[tree.file(entry.path)] |= state_code(entry.state) << OUTPUT_SHIFT;
  for (const auto& path : manifest.listed) tree.state[tree.file(path)] |= LISTED_BIT;

  // Touches merged by node: two spellings of one file are one row.
  std::unordered_map<std::uint64_t, std::uint32_t> merged_index;
  std::vector<std::uint64_t> merged_keys;
  std::vector<Counts> merged_counts;
  const std::uint32_t unknown = std::uint32_t(m.processes.size());
  for (std::size_t t = 0; t < m.touch_keys.size(); ++t) {
    const std::uint32_t raw = std::uint32_t(m.touch_keys[t] >> 32);
    std::uint32_t process = std::uint32_t(m.touch_keys[t]);
    if (process == NO_PROCESS) process = unknown;
    const std::uint64_t key = (std::uint64_t(node_of_raw[raw]) << 32) | process;
    auto [it, made] = merged_index.try_emplace(key, std::uint32_t(merged_keys.size()));
    if (made) {
      merged_keys.push_back(key);
      merged_counts.push_back({});
    }
    for (std::size_t k = 0; k < ACCESS_MODE_COUNT; ++k) merged_counts[it->second][k] += m.touch_counts[t][k];
  }

  std::string out;
  out.reserve(64 * tree.name.size() + 24 * merged_keys.size() + 4096);
  out += "{\"format\":\"quarn-report\",\"version\":" + std::to_string(REPORT_VERSION);
  out += ",\"task\":{\"command_line\":";
  append_json_string(out, task.command_line);
  out += ",\"exit_code\":";
  append_optional(out, task.exit_code);
  out += ",\"records\":" + std::to_string(m.records);
  out += std::string(",\"complete\":") + (manifest.complete && !task.cut_short ? "true" : "false");
  out += ",\"gaps\":[";
  for (std::size_t i = 0; i < manifest.gaps.size(); ++i) {
    if (i) out += ',';
    out += "{\"gap\":";
    append_json_string_utf8(out, manifest::gap_name(manifest.gaps[i].gap));
    out += ",\"count\":" + std::to_string(manifest.gaps[i].count) + "}";
  }
  out += "],\"warnings\":[";
  for (std::size_t i = 0; i < task.warnings.size(); ++i) {
    if (i) out += ',';
    append_json_string_utf8(out, task.warnings[i]);
  }
  out += "],\"excluded\":[";
  for (std::size_t i = 0; i < manifest.excluded.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, manifest.excluded[i]);
  }
  out += "]},\"modes\":[";
  for (std::uint8_t k = 0; k < ACCESS_MODE_COUNT; ++k) {
    if (k) out += ',';
    append_json_string_utf8(out, access_mode_name(AccessMode(k)));
  }
  out += "],\"processes\":[";
  for (std::size_t i = 0; i < m.processes.size(); ++i) {
    const ReportProcess& p = m.processes[i];
    if (i) out += ',';
    // A pid of 0 is the system's idle process: here, a process whose id is
    // not known.
    out += "{\"pid\":" + (p.pid != 0 ? std::to_string(p.pid) : std::string("null")) + ",\"parent\":";
    out += p.parent < m.processes.size() && p.parent != i ? std::to_string(p.parent) : "null";
    out += ",\"bits\":" + std::to_string(p.bits) + ",\"image\":";
    append_json_string(out, p.image);
    out += ",\"command_line\":";
    append_json_string(out, p.command_line);
    out += ",\"start\":";
    append_optional(out, unix_ms(p.start));
    out += ",\"end\":";
    append_optional(out, p.end ? unix_ms(*p.end) : std::nullopt);
    out += ",\"exit_code\":";
    append_optional(out, p.exit_code);
    out += '}';
  }
  out += std::string("],\"unknown_process\":") + (m.unknown_process ? "true" : "false");
  // The nodes as columns (parent, name, state) and the touches as one flat
  // array of (node, process, a count per mode): a few bytes per number
  // instead of an object per row, which keeps a million records in
  // megabytes.
  out += ",\"nodes\":{\"parent\":[";
  for (std::size_t i = 0; i < tree.parent.size(); ++i) {
    if (i) out += ',';
    out += tree.parent[i] == PathTree::NONE ? std::string("-1") : std::to_string(tree.parent[i]);
  }
  out += "],\"name\":[";
  for (std::size_t i = 0; i < tree.name.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, tree.name[i]);
  }
  out += "],\"state\":[";
  for (std::size_t i = 0; i < tree.state.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(tree.state[i]);
  }
  out += "]},\"touches\":[";
  for (std::size_t t = 0; t < merged_keys.size(); ++t) {
    if (t) out += ',';
    out += std::to_string(merged_keys[t] >> 32);
    out += ',';
    out += std::to_string(std::uint32_t(merged_keys[t]));
    for (std::uint32_t c : merged_counts[t]) {
      out += ',';
      out += std::to_string(c);
    }
  }
  out += "]}";
  return escape_for_script(out);
}

std::string ReportBuilder::page(const manifest::Manifest& manifest, const ReportTask& task) const {
  const std::string data = data_json(manifest, task);
  std::string out;
  out.reserve(sizeof PAGE_HEAD + data.size() + sizeof PAGE_TAIL);
  out += PAGE_HEAD;
  out += data;
  out += PAGE_TAIL;
  return out;
}

std::string escape_for_script(std::string_view json) {
  std::string out;
  out.reserve(json.size() + json.size() / 16);
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8.
    else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
             (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else out += c;
  }
  return out;
}

}  // namespace quarn::runner::report
