// The reduction: one entry per folded path, updated by each record in slot
// order; the lists are drawn from the entries once, at the end.
#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <unordered_map>

#include "manifest/path_index.h"
#include "manifest/path_key.h"
#include "quarn_runner/manifest.h"
#include "quarn_shared/access_record.h"

namespace quarn::runner::manifest {

namespace {

// A set of folded keys (prefixes, hidden paths, declarations), looked up
// once per ancestor of a key.
class KeySet {
 public:
  void insert(std::u16string_view key) {
    const std::uint64_t h = hash_units(key);
    if (contains(key, h)) return;
    keys_.emplace_back(key);
    hashes_.push_back(h);
    index_.insert(std::uint32_t(keys_.size() - 1), h, [&](std::uint32_t i) { return hashes_[i]; });
  }
  bool contains(std::u16string_view key) const { return contains(key, hash_units(key)); }
  bool empty() const { return keys_.empty(); }

 private:
  bool contains(std::u16string_view key, std::uint64_t h) const {
    return index_.find(key, h, [&](std::uint32_t i) -> std::u16string_view { return keys_[i]; }) != PathIndex::NONE;
  }
  std::vector<std::u16string> keys_;
  std::vector<std::uint64_t> hashes_;
  PathIndex index_;
};

constexpr std::uint8_t LISTED = 1;   // enumerated
constexpr std::uint8_t DROPPED = 2;  // hidden or under an excluded folder: never listed

// What a record of each mode says about its path's entry.
struct ModeEffect {
  bool reads;   // what the path held before is read (an input unless written first)
  bool writes;  // an output
  bool lists;   // enumerated
  bool moves;   // what lies below the path may be moved or removed with it
};
constexpr ModeEffect effect_of(AccessMode mode) {
  switch (mode) {
    case AccessMode::Read: return {true, false, false, false};
    // Opened to read and write, or renamed away: what it held before is
    // read, and changed.
    case AccessMode::ReadWrite: return {true, true, false, true};
    // A deletion, a rename onto the path (of a folder, say), or a write.
    case AccessMode::Write:
    case AccessMode::RenameTarget: return {false, true, false, true};
    // A new folder leaves what was looked for under it as it was.
    case AccessMode::CreateDir: return {false, true, false, false};
    case AccessMode::ReadDir: return {false, false, true, false};
    case AccessMode::Count: break;
  }
  return {false, false, false, false};
}
static_assert(holds_for_every_mode([](AccessMode m) {
                const ModeEffect e = effect_of(m);
                return e.reads || e.writes || e.lists;
              }),
              "every access mode needs its effect on a manifest entry");

constexpr std::uint64_t NEVER = ~std::uint64_t(0);
constexpr std::uint32_t NO_ENTRY = PathIndex::NONE;

// One path, by folded key. Records are numbered in slot order from 1: whether
// a path is an input (read before the task first wrote it) and whether the
// task changed it after reading it follow from the numbers, which also hold
// when two spellings of one file turn out to be one entry.
struct PathEntry {
  std::u16string key;
  std::u16string spelling;
  std::uint64_t hash = 0;
  std::uint64_t first_read = NEVER;   // ModeEffect::reads
  std::uint64_t first_write = NEVER;  // ModeEffect::writes
  // The last record that may have moved or removed what lies below the path
  // (ModeEffect::moves); 0 when none.
  std::uint64_t last_change = 0;
  // The last RenameTarget record: a folder renamed onto the path brings
  // what it holds. 0 when none.
  std::uint64_t renamed_onto = 0;
  // Another spelling of the entry `alias_of` (an 8.3 name, a volume's device
  // name): it only leads records there.
  std::uint32_t alias_of = NO_ENTRY;
  std::uint8_t flags = 0;
  // With the process table: the processes whose records read or wrote the
  // path (repeats of the last one skipped; sorted and made unique at the end).
  std::vector<std::uint32_t> readers;
  std::vector<std::uint32_t> writers;

  bool input() const { return first_read != NEVER && first_read <= first_write; }
  bool output() const { return first_write != NEVER; }
};

// The key itself or a folder above it is in `set`. A hash lookup per
// ancestor: the cost follows the path's depth, not the number of prefixes.
bool covered(const KeySet& set, std::u16string_view key) {
  if (set.empty()) return false;
  if (set.contains(key)) return true;
  bool found = false;
  for_each_ancestor(key, [&](std::u16string_view prefix) { found = found || set.contains(prefix); });
  return found;
}

// The drive form of a spelling whose root is a volume by another name
// (\Device\HarddiskVolume3\x, \\?\Volume{...}\x as C:\x); empty when
// it has none.
std::u16string on_drive(std::u16string_view spelling, const std::vector<VolumeDrive>& volumes) {
  if (volumes.empty() || spelling.empty() || (spelling[0] != u'\\' && spelling[0] != u'/')) return {};
  const std::u16string_view root = spelling.substr(0, root_length(spelling));
  for (const VolumeDrive& v : volumes) {
    std::u16string_view name = v.volume;
    while (!name.empty() && (name.back() == u'\\' || name.back() == u'/')) name.remove_suffix(1);
    if (name.size() != root.size()) continue;
    bool same = true;
    for (std::size_t i = 0; same && i < name.size(); ++i) same = fold_unit(name[i]) == fold_unit(root[i]);
    if (!same) continue;
    std::u16string out = v.drive;
    const std::u16string_view rest = spelling.substr(root.size());
    if (rest.empty()) out += u'\\';
    else out.append(rest);
    return out;
  }
  return {};
}

// Whether a spelling's root may be a volume by a name other than its drive's
// (\\?\Volume{...}, \Device\HarddiskVolume3): only those need the volumes.
bool may_name_a_volume(std::u16string_view spelling) {
  static constexpr std::u16string_view verbatim = u"\\\\?\\";
  static constexpr std::u16string_view device = u"\\DEVICE\\";
  const auto starts = [&](std::u16string_view lead) {
    if (spelling.size() < lead.size()) return false;
    for (std::size_t i = 0; i < lead.size(); ++i)
      if (fold_unit(spelling[i]) != lead[i]) return false;
    return true;
  };
  return starts(verbatim) || starts(device);
}

std::vector<std::u16string> spellings(const std::map<std::u16string, std::u16string>& folded) {
  std::vector<std::u16string> out;
  out.reserve(folded.size());
  for (const auto& [key, spelling] : folded) out.push_back(spelling);
  return out;
}

void note_process(std::vector<std::uint32_t>& v, std::uint32_t process) {
  if (process != NO_PROCESS && (v.empty() || v.back() != process)) v.push_back(process);
}

std::vector<std::uint32_t> sorted_unique(std::vector<std::uint32_t> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// Environment names compare as Windows compares them: ASCII letters
// without regard to case.
std::u16string env_key(std::u16string_view name) {
  std::u16string k(name);
  for (auto& c : k)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return k;
}

}  // namespace

struct Reduction::Impl {
  Aliases aliases;
  mutable std::optional<std::vector<VolumeDrive>> found_volumes;  // once asked for
  TreeWalk walk_tree;
  std::map<std::u16string, std::u16string> excluded;  // key -> spelling
  KeySet exclude;
  KeySet hidden;
  PathIndex index;
  std::vector<PathEntry> entries;
  std::vector<GapReport> gaps;
  std::uint64_t records = 0;  // numbered from 1, in slot order
  // The processes of the table given to add_channel, in its order; unset
  // without one (no section in the manifest).
  std::optional<std::vector<ProcessUse>> processes;
  std::u16string raw;         // scratch: a record's path as units
  std::u16string key;         // scratch: its folded key

  // The one spelling of a file-system path: on its volume's drive, with the
  // long names of components that may be short.
  std::u16string canonical(std::u16string spelling) const {
    if (may_name_a_volume(spelling)) {
      std::u16string drive = on_drive(spelling, volumes());
      if (!drive.empty()) spelling = std::move(drive);
    }
    if (aliases.long_names && may_hold_short_name(spelling)) spelling = aliases.long_names(spelling);
    return spelling;
  }

  const std::vector<VolumeDrive>& volumes() const {
    if (!aliases.volumes.empty() || !aliases.find_volumes) return aliases.volumes;
    if (!found_volumes) found_volumes = aliases.find_volumes();
    return *found_volumes;
  }

  // Declared paths (exclusions, hidden files, ignores) by the key of their
  // one spelling, "." and ".." resolved as the Win32 layer would, with the
  // first spelling of each, in key order. `typed` also gets the key of each
  // as given, so that a record in that spelling (a short name that no longer
  // exists after the run) is covered as well.
  std::map<std::u16string, std::u16string> fold_all(const std::vector<std::u16string>& paths, KeySet& typed) const {
    std::map<std::u16string, std::u16string> out;
    for (const auto& p : paths) {
      const PathSpan span = split_path(p);
      if (span.kind != PathKind::File) continue;
      std::u16string key;
      append_key(key, p, span);
      typed.insert(key);
      const std::u16string spelling = canonical(without_dot_components(spelling_of(p, span)));
      key = key_of(spelling);
      if (key.empty()) continue;
      typed.insert(key);
      out.try_emplace(std::move(key), spelling);
    }
    return out;
  }

  std::uint32_t find(std::u16string_view k, std::uint64_t h) const {
    return index.find(k, h, [&](std::uint32_t i) -> std::u16string_view { return entries[i].key; });
  }
  std::uint32_t insert(std::u16string k, std::u16string spelling, std::uint64_t h, std::uint8_t flags) {
    const auto id = std::uint32_t(entries.size());
    PathEntry e;
    e.key = std::move(k);
    e.spelling = std::move(spelling);
    e.hash = h;
    e.flags = flags;
    entries.push_back(std::move(e));
    index.insert(id, h, [&](std::uint32_t i) { return entries[i].hash; });
    return id;
  }
  bool dropped(std::u16string_view k) const { return hidden.contains(k) || covered(exclude, k); }

  // The entry for a path not seen before in this spelling.
  std::uint32_t first_seen(std::u16string_view path, const PathSpan& span, std::uint64_t h) {
    // A dropped entry only answers later records for its path (the
    // folded-away system folder is most of a trace): no spelling kept, no
    // other spelling looked for.
    if (dropped(key)) return insert(key, {}, h, DROPPED);
    std::u16string spelling = spelling_of(path, span);
    std::u16string other = canonical(spelling);
    std::u16string other_key = other == spelling ? std::u16string() : key_of(other);
    if (other_key.empty() || other_key == key) return insert(key, std::move(spelling), h, 0);
    // Another spelling of a file: records in this one lead to the entry of
    // the one spelling, made now if it has not been seen yet.
    const std::uint64_t other_h = hash_units(other_key);
    std::uint32_t target = find(other_key, other_h);
    if (target != NO_ENTRY && entries[target].alias_of != NO_ENTRY) target = entries[target].alias_of;
    if (target == NO_ENTRY) {
      const std::uint8_t flags = dropped(other_key) ? DROPPED : 0;
      target = insert(std::move(other_key), flags ? std::u16string() : std::move(other), other_h, flags);
    }
    const std::uint32_t alias = insert(key, {}, h, 0);
    entries[alias].alias_of = target;
    return target;
  }

  // The entry the record went to (the one spelling's, not an alias), or
  // NO_ENTRY for a record that makes none.
  std::uint32_t add(std::uint8_t mode, std::u16string_view path, std::uint32_t process = NO_PROCESS) {
    if (!is_access_mode(mode)) return NO_ENTRY;
    const PathSpan span = split_path(path);
    if (span.kind != PathKind::File) return NO_ENTRY;
    key.clear();
    append_key(key, path, span);
    const std::uint64_t h = hash_units(key);
    std::uint32_t id = find(key, h);
    if (id == NO_ENTRY) id = first_seen(path, span, h);
    else if (entries[id].alias_of != NO_ENTRY) id = entries[id].alias_of;
    PathEntry& e = entries[id];
    const std::uint64_t at = ++records;
    const ModeEffect effect = effect_of(AccessMode(mode));
    if (effect.reads) e.first_read = std::min(e.first_read, at);
    if (effect.writes) e.first_write = std::min(e.first_write, at);
    if (effect.reads) note_process(e.readers, process);
    if (effect.writes) note_process(e.writers, process);
    if (effect.moves) e.last_change = at;
    if (AccessMode(mode) == AccessMode::RenameTarget) e.renamed_onto = at;
    if (effect.lists) e.flags |= LISTED;
    return id;
  }

  void add_gap(Gap gap, std::uint64_t count) {
    for (auto& g : gaps)
      if (g.gap == gap) {
        g.count += count;
        return;
      }
    gaps.push_back({gap, count});
  }

  // Every record of the channel, with its process from `table` when there
  // is one, each handed on to `visit` when given; the channel's gaps.
  ChannelTally add_channel(const ChannelReader& reader, const ProcessTable* table, const RecordVisit& visit) {
    const ChannelTally tally = reader.walk([&](const ChannelSlot& s) {
      if (s.state != SlotState::Record) return;
      utf16le_into(raw, s.path_bytes);
      const std::uint32_t process = table ? table->owner_of(s.slot) : NO_PROCESS;
      const std::uint32_t id = add(s.mode, raw, process);
      // A dropped entry keeps no spelling: the manifest lists none for it.
      if (visit) visit(s, raw, process, id == NO_ENTRY ? std::u16string_view() : entries[id].spelling);
    });
    if (tally.overflow) add_gap(Gap::Overflow, 0);
    if (tally.unpublished.value_or(0) != 0) add_gap(Gap::Unpublished, *tally.unpublished);
    if (tally.damaged != 0) add_gap(Gap::Damaged, tally.damaged);
    return tally;
  }

  // The last record that changed a folder above `k`; one lookup per folder,
  // the latest folder's result kept in `cache` for its neighbours (the
  // entries come in key order).
  struct Above {
    std::u16string parent;
    std::uint64_t last_change = 0;
  };
  std::uint64_t last_change_above(std::u16string_view k, Above& cache) const {
    std::u16string_view parent;
    for_each_ancestor(k, [&](std::u16string_view prefix) { parent = prefix; });
    if (parent.empty()) return 0;
    if (parent == cache.parent) return cache.last_change;
    std::uint64_t last = 0;
    for_each_ancestor(k, [&](std::u16string_view prefix) {
      std::uint32_t id = find(prefix, hash_units(prefix));
      if (id == NO_ENTRY) return;
      if (entries[id].alias_of != NO_ENTRY) id = entries[id].alias_of;
      last = std::max(last, entries[id].last_change);
    });
    cache.parent.assign(parent);
    cache.last_change = last;
    return last;
  }
};

Reduction::Reduction(const Settings& settings) : impl_(std::make_unique<Impl>()) {
  impl_->aliases = settings.aliases;
  impl_->walk_tree = settings.walk_tree;
  impl_->excluded = impl_->fold_all(settings.exclude, impl_->exclude);
  impl_->fold_all(settings.hidden, impl_->hidden);
}

Reduction::~Reduction() = default;
Reduction::Reduction(Reduction&&) noexcept = default;
Reduction& Reduction::operator=(Reduction&&) noexcept = default;

void Reduction::add(std::uint8_t mode, std::u16string_view path) { impl_->add(mode, path); }

void Reduction::add(std::uint8_t mode, std::span<const std::byte> path_le) {
  utf16le_into(impl_->raw, path_le);
  impl_->add(mode, impl_->raw);
}

void Reduction::add(std::uint8_t mode, std::u16string_view path, std::uint32_t process) {
  impl_->add(mode, path, process);
}

ChannelTally Reduction::add_channel(const ChannelReader& reader, const ProcessTable& table,
                                   const RecordVisit& visit) {
  std::vector<ProcessUse> uses;
  uses.reserve(table.processes.size());
  for (std::uint32_t i = 0; i < table.processes.size(); ++i) {
    const TracedProcess& p = table.processes[i];
    uses.push_back({i, p.pid, p.parent, p.bits, p.image, p.command_line, p.exit_code, 0, 0});
  }
  impl_->processes = std::move(uses);
  const ChannelTally tally = impl_->add_channel(reader, &table, visit);
  const ProcessLosses& l = table.losses;
  // An entry that could not be read says no more of its process than one
  // never completed; an owner that could not be read leaves its record
  // without a process, which unowned_slots counts.
  if (l.unwritten + l.damaged + l.unreadable_entries != 0)
    add_gap(Gap::ProcessUnwritten, l.unwritten + l.damaged + l.unreadable_entries);
  if (l.unowned_slots != 0) add_gap(Gap::UnownedRecords, l.unowned_slots);
  if (l.no_entry != 0) add_gap(Gap::ProcessTableFull, l.no_entry);
  return tally;
}

ChannelTally Reduction::add_channel(const ChannelReader& reader, const RecordVisit& visit) {
  return impl_->add_channel(reader, nullptr, visit);
}

void Reduction::add_gap(Gap gap, std::uint64_t count) { impl_->add_gap(gap, count); }

std::size_t Reduction::distinct_paths() const { return impl_->entries.size(); }

Manifest Reduction::finish(const Declarations& declarations, const StateProbe& probe,
                           std::uint32_t exit_code) const {
  if (!probe) return finish(declarations, nullptr, exit_code);
  return finish(
      declarations,
      StatesProbe([&](std::span<const std::u16string_view> paths, std::span<PathState> states) {
        for (std::size_t i = 0; i < paths.size(); ++i) states[i] = probe(paths[i]);
      }),
      exit_code);
}

Manifest Reduction::finish(const Declarations& declarations, std::nullptr_t, std::uint32_t exit_code) const {
  return finish(declarations, StatesProbe(), exit_code);
}

Manifest Reduction::finish(const Declarations& declarations, const StatesProbe& probe,
                           std::uint32_t exit_code) const {
  const auto probe_one = [&](std::u16string_view path) {
    PathState state = PathState::Unknown;
    if (probe) probe(std::span<const std::u16string_view>(&path, 1), std::span<PathState>(&state, 1));
    return state;
  };
  const Impl& d = *impl_;
  Manifest m;
  m.exit_code = exit_code;
  m.gaps = d.gaps;
  std::sort(m.gaps.begin(), m.gaps.end(), [](const GapReport& a, const GapReport& b) { return a.gap < b.gap; });
  m.complete = m.gaps.empty();
  m.excluded = spellings(d.excluded);

  KeySet ignore_in, ignore_out;
  const auto ignored_in = d.fold_all(declarations.ignored_inputs, ignore_in);
  const auto ignored_out = d.fold_all(declarations.ignored_outputs, ignore_out);
  m.ignored_inputs = spellings(ignored_in);
  m.ignored_outputs = spellings(ignored_out);

  // One row per entry, and one per path found under a folder that was
  // renamed onto a path: what the folder held came with it, without records
  // of its own, and is an output made by the rename.
  struct Row {
    std::u16string_view key, spelling;
    std::uint64_t first_read, first_write;
    bool listed;
    std::optional<PathState> state;  // once known
    std::uint32_t entry;             // NO_ENTRY: found under a renamed folder
  };
  std::vector<Row> rows;
  rows.reserve(d.entries.size());
  std::vector<std::uint32_t> row_of(d.entries.size(), NO_ENTRY);
  for (std::uint32_t id = 0; id < d.entries.size(); ++id) {
    const PathEntry& e = d.entries[id];
    if ((e.flags & DROPPED) || e.alias_of != NO_ENTRY || !(e.input() || e.output() || (e.flags & LISTED))) continue;
    row_of[id] = std::uint32_t(rows.size());
    rows.push_back({e.key, e.spelling, e.first_read, e.first_write, (e.flags & LISTED) != 0, std::nullopt, id});
  }
  struct Found {
    std::u16string key, spelling;
  };
  std::deque<Found> found;  // the moved paths no record named (stable addresses for the rows' views)
  std::unordered_map<std::u16string_view, std::uint32_t> found_row;
  if (d.walk_tree) {
    for (std::uint32_t id = 0; id < d.entries.size(); ++id) {
      const PathEntry& e = d.entries[id];
      if (e.renamed_onto == 0 || row_of[id] == NO_ENTRY) continue;
      Row& onto = rows[row_of[id]];
      if (!onto.state) onto.state = probe_one(e.spelling);
      if (*onto.state != PathState::Dir) continue;
      const std::uint64_t at = e.renamed_onto;
      d.walk_tree(e.spelling, [&](std::u16string_view path, PathState state) {
        const PathSpan span = split_path(path);
        if (span.kind != PathKind::File) return;
        std::u16string key;
        append_key(key, path, span);
        if (d.dropped(key)) return;
        std::uint32_t row = NO_ENTRY;
        std::uint32_t known = d.find(key, hash_units(key));
        if (known != NO_ENTRY && d.entries[known].alias_of != NO_ENTRY) known = d.entries[known].alias_of;
        if (known != NO_ENTRY) {
          if (d.entries[known].flags & DROPPED) return;
          row = row_of[known];
        } else if (auto it = found_row.find(key); it != found_row.end()) {
          row = it->second;
        } else {
          found.push_back({std::move(key), spelling_of(path, span)});
          row = std::uint32_t(rows.size());
          rows.push_back({found.back().key, found.back().spelling, NEVER, NEVER, false, std::nullopt, NO_ENTRY});
          found_row.emplace(found.back().key, row);
        }
        if (row == NO_ENTRY) return;
        rows[row].first_write = std::min(rows[row].first_write, at);
        rows[row].state = state;
      });
    }
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return key_less(a.key, b.key); });

  if (d.processes) m.processes.emplace().processes = *d.processes;
  // In key order; the paths whose state is not known yet are probed at
  // once, each path once.
  struct Use {
    std::uint32_t row;
    bool input, output;
  };
  std::vector<Use> uses;
  std::vector<std::u16string_view> asked;
  for (std::uint32_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    // A declared input also covers listing it: enumerating a folder reads it.
    const bool in_ignored = covered(ignore_in, r.key);
    const bool is_input = r.first_read != NEVER && r.first_read <= r.first_write && !in_ignored;
    const bool is_output = r.first_write != NEVER && !covered(ignore_out, r.key);
    if (r.listed && !in_ignored) m.listed.push_back(std::u16string(r.spelling));
    if (!is_input && !is_output) continue;
    uses.push_back({i, is_input, is_output});
    if (!r.state) asked.push_back(r.spelling);
  }
  std::vector<PathState> states(asked.size(), PathState::Unknown);
  if (probe && !asked.empty()) probe(asked, states);
  std::size_t next_state = 0;
  Impl::Above above;
  for (const Use& use : uses) {
    const Row& r = rows[use.row];
    const PathState state = r.state ? *r.state : states[next_state++];
    if (use.input) {
      // Written after it was read, or moved or removed with a folder above it.
      const bool changed = r.first_write != NEVER || d.last_change_above(r.key, above) > r.first_read;
      m.inputs.push_back({std::u16string(r.spelling), state, changed});
      if (m.processes) {
        InputReaders readers{std::u16string(r.spelling), {}};
        if (r.entry != NO_ENTRY) readers.processes = sorted_unique(d.entries[r.entry].readers);
        for (std::uint32_t p : readers.processes)
          if (p < m.processes->processes.size()) ++m.processes->processes[p].inputs;
        m.processes->inputs.push_back(std::move(readers));
      }
    }
    if (use.output) {
      m.outputs.push_back({std::u16string(r.spelling), state});
      // What a renamed folder brought is counted for no process: no record
      // of it names one.
      if (m.processes && r.entry != NO_ENTRY)
        for (std::uint32_t p : sorted_unique(d.entries[r.entry].writers))
          if (p < m.processes->processes.size()) ++m.processes->processes[p].outputs;
    }
  }

  // Variables: each name once (first spelling), tracked if any request
  // tracked it; queries likewise.
  std::map<std::u16string, EnvName> names;
  std::map<std::pair<EnvRequest::Kind, std::u16string>, bool> queries;
  auto add_name = [&](const std::u16string& name, bool tracked) {
    auto [it, fresh] = names.try_emplace(env_key(name), EnvName{name, tracked});
    if (!fresh) it->second.tracked = it->second.tracked || tracked;
  };
  for (const EnvRequest& r : declarations.env) {
    if (r.kind == EnvRequest::Kind::Name) {
      add_name(r.text, r.tracked);
      continue;
    }
    auto [it, fresh] = queries.try_emplace({r.kind, r.text}, r.tracked);
    if (!fresh) it->second = it->second || r.tracked;
    for (const auto& n : r.names) add_name(n, r.tracked);
  }
  for (auto& [key, name] : names) m.env.push_back(std::move(name));
  for (const auto& [q, tracked] : queries) m.env_queries.push_back({q.first, q.second, tracked});
  return m;
}

}  // namespace quarn::runner::manifest
