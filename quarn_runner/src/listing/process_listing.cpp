// The process tree's lines of the listing (listing.h).
#include <cinttypes>
#include <cstdio>
#include <string>

#include "quarn_runner/listing.h"

namespace quarn::runner {
namespace {

void append_optional(std::string& out, const std::optional<std::uint32_t>& v) {
  out += v ? std::to_string(*v) : std::string("null");
}

std::string json_line(const ProcessTable& table, std::uint32_t i) {
  const TracedProcess& p = table.processes[i];
  std::string out = "{\"process\":" + std::to_string(i) + ",\"pid\":" + std::to_string(p.pid) + ",\"parent\":";
  out += p.parent == NO_PROCESS ? std::string("null") : std::to_string(p.parent);
  out += ",\"parent_pid\":" + std::to_string(p.parent_pid) + ",\"bits\":" + std::to_string(p.bits) + ",\"image\":";
  append_json_string(out, p.image);
  out += ",\"command_line\":";
  append_json_string(out, p.command_line);
  out += ",\"start\":\"" + format_filetime(p.start) + "\",\"end\":";
  out += p.end ? "\"" + format_filetime(*p.end) + "\"" : std::string("null");
  out += ",\"exit_code\":";
  append_optional(out, p.exit_code);
  out += '}';
  return out;
}

// "[1] pid 812, 32-bit, 0.125 s, exit 0: C:\w\cmd.exe | cmd /c x"
std::string text_line(const ProcessTable& table, std::uint32_t i, std::size_t depth) {
  const TracedProcess& p = table.processes[i];
  std::string out(2 * depth, ' ');
  out += "[" + std::to_string(i) + "] pid " + std::to_string(p.pid) + ", " + std::to_string(p.bits) + "-bit";
  if (p.end && *p.end >= p.start) {
    char d[32];
    std::snprintf(d, sizeof d, ", %.3f s", double(*p.end - p.start) / 1e7);
    out += d;
  }
  out += p.exit_code ? ", exit " + std::to_string(*p.exit_code) : std::string(", exit unknown");
  out += ": ";
  append_display_path(out, p.image_cut ? u"(image path not kept: the table was full)" : p.image);
  out += " | ";
  append_display_path(out, p.command_line_cut ? u"(command line not kept: the table was full)" : p.command_line);
  return out;
}

}  // namespace

std::string format_filetime(std::uint64_t filetime) {
  // Days since 1601-01-01 to a civil date (proleptic Gregorian).
  const std::uint64_t ticks_per_day = 864'000'000'000ull;
  std::int64_t days = std::int64_t(filetime / ticks_per_day);
  const std::uint64_t in_day = filetime % ticks_per_day;
  // Shift to days since 0000-03-01, the epoch of the usual civil algorithm.
  days += 584'694;  // 1601-01-01 is day 584694 after 0000-03-01
  const std::int64_t era = days / 146'097;
  const std::int64_t doe = days - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  std::int64_t year = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
  const std::uint64_t seconds = in_day / 10'000'000;
  // Room for the widest output the compiler can prove (44 bytes with the
  // terminator), though a FILETIME's year has at most five digits: no
  // truncation whatever the value.
  char out[48];
  std::snprintf(out, sizeof out, "%04" PRId64 "-%02" PRId64 "-%02" PRId64 "T%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64
                ".%07" PRIu64 "Z",
                year, month, day, seconds / 3600, seconds / 60 % 60, seconds % 60, in_day % 10'000'000);
  return out;
}

void print_processes(const ProcessTable& table, DumpFormat format, std::FILE* out) {
  const std::string text = format_processes(table, format);
  std::fwrite(text.data(), 1, text.size(), out);
}

std::string format_processes(const ProcessTable& table, DumpFormat format) {
  std::string text;
  std::string line;
  const auto put = [&] {
    line.push_back('\n');
    text += line;
  };
  const ProcessLosses& l = table.losses;
  if (format == DumpFormat::Json) {
    for (std::uint32_t i = 0; i < table.processes.size(); ++i) {
      line = json_line(table, i);
      put();
    }
    line = "{\"processes\":" + std::to_string(table.processes.size()) + ",\"unwritten\":" +
           std::to_string(l.unwritten) + ",\"no_entry\":" + std::to_string(l.no_entry) +
           ",\"strings_cut\":" + (l.strings_cut ? "true" : "false") +
           ",\"unowned_slots\":" + std::to_string(l.unowned_slots) + ",\"damaged\":" + std::to_string(l.damaged) +
           ",\"unreadable_entries\":" + std::to_string(l.unreadable_entries) +
           ",\"unreadable_owners\":" + std::to_string(l.unreadable_owners) + "}";
    put();
    return text;
  }
  // Depth first from each root, children in the order they started; an
  // explicit stack, so that a deep tree cannot exhaust the runner's.
  std::vector<std::pair<std::uint32_t, std::size_t>> stack;
  for (auto r = table.roots.rbegin(); r != table.roots.rend(); ++r) stack.emplace_back(*r, 0);
  while (!stack.empty()) {
    const auto [i, depth] = stack.back();
    stack.pop_back();
    line = text_line(table, i, depth);
    put();
    const auto& children = table.processes[i].children;
    for (auto c = children.rbegin(); c != children.rend(); ++c) stack.emplace_back(*c, depth + 1);
  }
  line = "processes " + std::to_string(table.processes.size()) + ", unwritten " + std::to_string(l.unwritten) +
         ", without an entry " + std::to_string(l.no_entry) + ", strings cut " + (l.strings_cut ? "yes" : "no") +
         ", records without a process " + std::to_string(l.unowned_slots) + ", damaged " + std::to_string(l.damaged) +
         ", unreadable entries " + std::to_string(l.unreadable_entries) + ", unreadable owners " +
         std::to_string(l.unreadable_owners);
  put();
  return text;
}

}  // namespace quarn::runner
