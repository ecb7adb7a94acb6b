// The manifest's one JSON form: a fixed key order and one list item per
// line, so that two manifests compare line by line.
#include "quarn_runner/listing.h"
#include "quarn_runner/manifest.h"
#include "quarn_version/version.h"

namespace quarn::runner::manifest {

// Unknown leaves the switch by break, so it shares the final return with any value outside the
// enum.
std::string_view input_state_name(PathState state) {
  switch (state) {
    case PathState::File: return "file";
    case PathState::Dir: return "dir";
    case PathState::Absent: return "absent";
    case PathState::Unknown: break;
  }
  return "unknown";
}

// Only Absent reads differently for an output: a path that was written and is missing after the
// run was deleted. The other states keep their input names.
std::string_view output_state_name(PathState state) {
  return state == PathState::Absent ? "deleted" : input_state_name(state);
}

std::string_view gap_name(Gap gap) {
  switch (gap) {
    case Gap::Overflow: return "overflow";
    case Gap::Unpublished: return "unpublished";
    case Gap::Damaged: return "damaged";
    case Gap::Terminated: return "terminated";
    case Gap::ProcessUnwritten: return "process_unwritten";
    case Gap::UnownedRecords: return "records_without_process";
    case Gap::ProcessTableFull: return "process_table_full";
  }
  return "?";
}

namespace {

std::string_view query_kind_name(EnvRequest::Kind kind) {
  switch (kind) {
    case EnvRequest::Kind::Name: return "name";
    case EnvRequest::Kind::Text: return "text";
    case EnvRequest::Kind::Prefix: return "prefix";
  }
  return "?";
}

// `indent` "name": [ items ]: each item on a line of its own, an empty list
// on one line.
template <class T, class F>
void list(std::string& out, std::string_view indent, std::string_view name, const std::vector<T>& items, F&& item,
          bool last = false) {
  // Items append to `out` themselves, and the separator goes before each item, so no comma trails
  // the final one. With an indent of two spaces, items a and b become "[", then a and b on lines
  // indented by four, then "]" indented by two. `last` drops the comma after the bracket, for the
  // final member of an object.
  out += indent;
  out += '"';
  out += name;
  out += "\": [";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    out += indent;
    out += "  ";
    item(items[i]);
  }
  if (!items.empty()) {
    out += '\n';
    out += indent;
  }
  out += last ? "]\n" : "],\n";
}

}  // namespace

std::string to_json(const Manifest& m) {
  std::string out = "{\n  \"version\": " + std::to_string(MANIFEST_VERSION) + ",\n";
  // Which build wrote the document, for a reader chasing a difference between
  // two manifests; no reader needs it to read the rest (the version stays).
  out += "  \"producer\": \"quarn_runner " QUARN_PRODUCT_VERSION "\",\n";
  out += std::string("  \"complete\": ") + (m.complete ? "true" : "false") + ",\n";
  list(out, "  ", "gaps", m.gaps, [&](const GapReport& g) {
    out += "{\"gap\": \"";
    out += gap_name(g.gap);
    out += '"';
    if (g.count != 0) out += ", \"count\": " + std::to_string(g.count);
    out += '}';
  });
  out += "  \"exit_code\": " + std::to_string(m.exit_code) + ",\n";
  auto path = [&](const std::u16string& p) { append_json_string(out, p); };
  auto entry = [&](std::string_view (*state_name)(PathState)) {
    return [&out, state_name](const Entry& e) {
      out += "{\"path\": ";
      append_json_string(out, e.path);
      out += ", \"state\": \"";
      out += state_name(e.state);
      out += e.changed_by_task ? "\", \"changed_by_task\": true}" : "\"}";
    };
  };
  list(out, "  ", "excluded", m.excluded, path);
  list(out, "  ", "inputs", m.inputs, entry(input_state_name));
  list(out, "  ", "outputs", m.outputs, entry(output_state_name));
  list(out, "  ", "listed", m.listed, path);
  list(out, "  ", "env", m.env, [&](const EnvName& e) {
    out += "{\"name\": ";
    append_json_string(out, e.name);
    out += e.tracked ? ", \"tracked\": true}" : ", \"tracked\": false}";
  });
  list(out, "  ", "env_queries", m.env_queries, [&](const EnvQuery& q) {
    out += "{\"kind\": \"";
    out += query_kind_name(q.kind);
    out += "\", \"query\": ";
    append_json_string(out, q.query);
    out += q.tracked ? ", \"tracked\": true}" : ", \"tracked\": false}";
  });
  out += "  \"ignored\": {\n";
  list(out, "    ", "inputs", m.ignored_inputs, path);
  list(out, "    ", "outputs", m.ignored_outputs, path, true);
  if (!m.processes) {
    out += "  }\n}\n";
    return out;
  }
  out += "  },\n  \"processes\": {\n";
  auto numbers = [&](const std::vector<std::uint32_t>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + std::to_string(v[i]);
    out += ']';
  };
  list(out, "    ", "list", m.processes->processes, [&](const ProcessUse& p) {
    out += "{\"process\": " + std::to_string(p.process) + ", \"pid\": " + std::to_string(p.pid) + ", \"parent\": ";
    out += p.parent == NO_PROCESS ? std::string("null") : std::to_string(p.parent);
    out += ", \"bits\": " + std::to_string(p.bits) + ", \"image\": ";
    append_json_string(out, p.image);
    out += ", \"command_line\": ";
    append_json_string(out, p.command_line);
    out += ", \"exit_code\": ";
    out += p.exit_code ? std::to_string(*p.exit_code) : std::string("null");
    out += ", \"inputs\": " + std::to_string(p.inputs) + ", \"outputs\": " + std::to_string(p.outputs) + "}";
  });
  list(out, "    ", "inputs", m.processes->inputs, [&](const InputReaders& r) {
    out += "{\"path\": ";
    append_json_string(out, r.path);
    out += ", \"read_by\": ";
    numbers(r.processes);
    out += '}';
  }, true);
  out += "  }\n}\n";
  return out;
}

}  // namespace quarn::runner::manifest
