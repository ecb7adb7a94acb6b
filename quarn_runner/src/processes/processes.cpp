#include "quarn_runner/processes.h"

#include <algorithm>
#include <unordered_map>

#include "quarn_shared/ipc/channel_file.h"
#include "quarn_shared/ipc/process_table.h"
#include "quarn_shared/view_read.h"

namespace quarn::runner {
namespace {

std::u16string string_at(std::span<const std::byte> table, const TableGeometry& g, std::uint32_t offset,
                         std::uint32_t bytes, bool& damaged, bool& unreadable) {
  if (bytes % 2 != 0 || offset > g.string_capacity || bytes > g.string_capacity - offset) {
    damaged = true;
    return {};
  }
  std::vector<std::byte> raw(bytes);
  if (!view_read::copy(raw.data(), table.data() + g.strings_offset() + offset, bytes)) {
    unreadable = true;
    return {};
  }
  std::u16string s(bytes / 2, u'\0');
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = char16_t(std::to_integer<std::uint16_t>(raw[2 * i]) | (std::to_integer<std::uint16_t>(raw[2 * i + 1]) << 8));
  return s;
}

// Owner entries are read a page at a time: a page that cannot be read loses
// the owners of its slots, not the whole table's, and costs one fault.
constexpr std::uintptr_t OWNER_PAGE = 4096;

}  // namespace

std::variant<ProcessTable, std::string> read_process_table(std::span<const std::byte> table,
                                                           const quarn::ChannelReader& channel,
                                                           std::span<const ProcessExit> exits) {
  const auto guard = view_read::hold();
  std::byte header[TABLE_HEADER_SIZE];
  if (table.size() >= TABLE_HEADER_SIZE && !view_read::copy(header, table.data(), TABLE_HEADER_SIZE))
    return std::string("the process table file could not be read at offset 0");
  const auto geometry = table.size() >= TABLE_HEADER_SIZE ? check_table_header(header, table.size()) : std::nullopt;
  if (!geometry) return std::string("not a process table of version ") + std::to_string(PROCESS_TABLE_VERSION);
  const TableGeometry& g = *geometry;
  const std::uint32_t claimed = load_u32_le(header + TABLE_PROCESS_COUNT_OFFSET);
  const std::uint32_t losses = load_u32_le(header + TABLE_LOSSES_OFFSET);

  ProcessTable out;
  out.losses.no_entry = claimed > g.max_processes ? claimed - g.max_processes : 0;
  if (out.losses.no_entry == 0 && (losses & TABLE_LOST_FULL) != 0) out.losses.no_entry = 1;
  out.losses.strings_cut = (losses & TABLE_LOST_STRINGS) != 0;

  // Entry index -> position in processes.
  const std::uint32_t entries = std::min(claimed, g.max_processes);
  std::vector<std::uint32_t> position(entries, NO_PROCESS);
  for (std::uint32_t i = 0; i < entries; ++i) {
    std::byte bytes[PROCESS_ENTRY_SIZE];
    if (!view_read::copy(bytes, table.data() + g.entries_offset() + PROCESS_ENTRY_SIZE * i, PROCESS_ENTRY_SIZE)) {
      ++out.losses.unreadable_entries;
      continue;
    }
    const ProcessEntry e = decode_process_entry(bytes);
    if (e.state != ENTRY_WRITTEN) {
      ++out.losses.unwritten;
      continue;
    }
    TracedProcess p;
    p.entry = i;
    p.pid = e.pid;
    p.parent_pid = e.parent_pid;
    p.bits = e.bits;
    bool damaged = false;
    bool unreadable = false;
    p.image = string_at(table, g, e.image_offset, e.image_bytes, damaged, unreadable);
    p.command_line = string_at(table, g, e.command_offset, e.command_bytes, damaged, unreadable);
    if (damaged) ++out.losses.damaged;
    if (unreadable) ++out.losses.unreadable_entries;
    p.image_cut = (e.flags & ENTRY_IMAGE_CUT) != 0;
    p.command_line_cut = (e.flags & ENTRY_COMMAND_CUT) != 0;
    p.start = e.start;
    if (e.end != 0) p.end = e.end;
    if ((e.end_flags & END_EXIT_CODE) != 0) p.exit_code = e.exit_code;
    position[i] = std::uint32_t(out.processes.size());
    out.processes.push_back(std::move(p));
  }

  // The latest process of each id, for the exits and the parents: ids are
  // unique among the processes alive at once, and a parent claims its entry
  // before its child exists, so a parent comes before its children (which
  // also keeps a crafted table from making a cycle).
  std::unordered_multimap<std::uint32_t, std::uint32_t> by_pid;
  for (std::uint32_t i = 0; i < out.processes.size(); ++i) by_pid.emplace(out.processes[i].pid, i);
  auto latest = [&](std::uint32_t pid, std::uint32_t before) {
    std::uint32_t best = NO_PROCESS;
    auto [b, e] = by_pid.equal_range(pid);
    for (auto it = b; it != e; ++it)
      if (it->second < before && (best == NO_PROCESS || it->second > best)) best = it->second;
    return best;
  };
  for (const ProcessExit& x : exits) {
    const std::uint32_t i = latest(x.pid, std::uint32_t(out.processes.size()));
    if (i == NO_PROCESS) continue;
    out.processes[i].exit_code = x.exit_code;
    if (!out.processes[i].end && x.end != 0) out.processes[i].end = x.end;
  }
  for (std::uint32_t i = 0; i < out.processes.size(); ++i) {
    TracedProcess& p = out.processes[i];
    p.parent = latest(p.parent_pid, i);
    if (p.parent == NO_PROCESS) out.roots.push_back(i);
  }
  // Children in the order they started (claim order breaks ties).
  for (std::uint32_t i = 0; i < out.processes.size(); ++i)
    if (out.processes[i].parent != NO_PROCESS) out.processes[out.processes[i].parent].children.push_back(i);
  for (TracedProcess& p : out.processes)
    std::stable_sort(p.children.begin(), p.children.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return out.processes[a].start < out.processes[b].start; });

  const std::uint64_t slots = std::min(channel.slots_to_walk(), g.max_slots);
  out.slot_owner.assign(std::size_t(channel.slots_to_walk()), NO_PROCESS);
  const std::byte* owners = table.data() + g.owners_offset();
  std::byte page[OWNER_PAGE];
  for (std::uint64_t s = 0; s < slots;) {
    // From slot s to the end of its page (owner entries are 8-aligned in the
    // file, and the file's view is page-aligned, so none straddles).
    const std::byte* at = owners + OWNER_ENTRY_SIZE * s;
    const std::uint64_t in_page = (OWNER_PAGE - (reinterpret_cast<std::uintptr_t>(at) % OWNER_PAGE)) / OWNER_ENTRY_SIZE;
    const std::uint64_t n = std::max<std::uint64_t>(1, std::min(in_page, slots - s));
    if (!view_read::copy(page, at, std::size_t(OWNER_ENTRY_SIZE * n))) {
      out.losses.unreadable_owners += n;
      s += n;
      continue;
    }
    for (std::uint64_t k = 0; k < n; ++k, ++s) {
      const std::uint64_t v = load_u64_le(page + OWNER_ENTRY_SIZE * k);
      if (v == 0 || v > entries) continue;
      out.slot_owner[std::size_t(s)] = position[std::size_t(v - 1)];
    }
  }
  channel.walk([&](const ChannelSlot& s) {
    if (s.state == SlotState::Record && out.owner_of(s.slot) == NO_PROCESS) ++out.losses.unowned_slots;
  });
  return out;
}

std::variant<ProcessTable, std::string> read_process_table_file(const std::filesystem::path& path,
                                                                const quarn::ChannelReader& channel,
                                                                std::span<const ProcessExit> exits) {
  auto mapped = quarn::MappedFile::open(path, TABLE_HEADER_SIZE, UINT64_MAX);
  if (auto* error = std::get_if<quarn::FileError>(&mapped)) return "cannot read the process table: " + error->message;
  auto table = read_process_table(std::get<quarn::MappedFile>(mapped).bytes(), channel, exits);
  if (auto* error = std::get_if<std::string>(&table)) return "cannot read the process table: " + *error;
  return table;
}

}  // namespace quarn::runner
