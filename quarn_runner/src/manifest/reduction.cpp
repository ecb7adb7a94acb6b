// The reduction: one entry per folded path, updated by each record in slot
// order; the lists are drawn from the entries once, at the end.
#include <algorithm>
#include <map>

#include "manifest/path_index.h"
#include "manifest/path_key.h"
#include "quarn_runner/manifest.h"
#include "quarn_shared/access_record.h"

namespace quarn::manifest {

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

constexpr std::uint8_t INPUT = 1;    // read before the task first wrote it
constexpr std::uint8_t OUTPUT = 2;   // written, created or renamed onto
constexpr std::uint8_t LISTED = 4;   // enumerated
constexpr std::uint8_t DROPPED = 8;  // hidden or under an excluded folder: never listed

// What a record of each mode says about its path's entry.
struct ModeEffect {
  bool reads;   // what the path held before is read (an input unless written first)
  bool writes;  // an output
  bool lists;   // enumerated
};
constexpr ModeEffect effect_of(AccessMode mode) {
  switch (mode) {
    case AccessMode::Read: return {true, false, false};
    // Opened to read and write: what it held before is read.
    case AccessMode::ReadWrite: return {true, true, false};
    case AccessMode::Write:
    case AccessMode::RenameTarget:
    case AccessMode::CreateDir: return {false, true, false};
    case AccessMode::ReadDir: return {false, false, true};
    case AccessMode::Count: break;
  }
  return {false, false, false};
}
static_assert(holds_for_every_mode([](AccessMode m) {
                const ModeEffect e = effect_of(m);
                return e.reads || e.writes || e.lists;
              }),
              "every access mode needs its effect on a manifest entry");

struct PathEntry {
  std::u16string key;
  std::u16string spelling;
  std::uint64_t hash = 0;
  std::uint8_t flags = 0;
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

// Folded keys of `paths` that name files, with the first spelling of each,
// in key order.
std::map<std::u16string, std::u16string> fold_all(const std::vector<std::u16string>& paths) {
  std::map<std::u16string, std::u16string> out;
  for (const auto& p : paths) {
    const PathSpan span = split_path(p);
    if (span.kind != PathKind::File) continue;
    std::u16string key;
    append_key(key, p, span);
    out.try_emplace(std::move(key), spelling_of(p, span));
  }
  return out;
}

KeySet keys_of(const std::map<std::u16string, std::u16string>& folded) {
  KeySet set;
  for (const auto& [key, spelling] : folded) set.insert(key);
  return set;
}

std::vector<std::u16string> spellings(const std::map<std::u16string, std::u16string>& folded) {
  std::vector<std::u16string> out;
  out.reserve(folded.size());
  for (const auto& [key, spelling] : folded) out.push_back(spelling);
  return out;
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
  std::map<std::u16string, std::u16string> excluded;  // key -> spelling
  KeySet exclude;
  KeySet hidden;
  PathIndex index;
  std::vector<PathEntry> entries;
  std::vector<GapReport> gaps;
  std::u16string raw;  // scratch: a record's path as units
  std::u16string key;  // scratch: its folded key

  void add(std::uint8_t mode, std::u16string_view path) {
    if (!is_access_mode(mode)) return;
    const PathSpan span = split_path(path);
    if (span.kind != PathKind::File) return;
    key.clear();
    append_key(key, path, span);
    const std::uint64_t h = hash_units(key);
    std::uint32_t id = index.find(key, h, [&](std::uint32_t i) -> std::u16string_view { return entries[i].key; });
    if (id == PathIndex::NONE) {
      id = std::uint32_t(entries.size());
      const bool dropped = hidden.contains(std::u16string_view(key)) || covered(exclude, key);
      // A dropped entry only answers later records for its path (the
      // folded-away system folder is most of a trace): no spelling kept.
      entries.push_back({key, dropped ? std::u16string() : spelling_of(path, span), h,
                         dropped ? DROPPED : std::uint8_t(0)});
      index.insert(id, h, [&](std::uint32_t i) { return entries[i].hash; });
    }
    std::uint8_t& f = entries[id].flags;
    const ModeEffect effect = effect_of(AccessMode(mode));
    if (effect.reads && !(f & OUTPUT)) f |= INPUT;
    if (effect.writes) f |= OUTPUT;
    if (effect.lists) f |= LISTED;
  }
};

Reduction::Reduction(const Settings& settings) : impl_(std::make_unique<Impl>()) {
  impl_->excluded = fold_all(settings.exclude);
  impl_->exclude = keys_of(impl_->excluded);
  impl_->hidden = keys_of(fold_all(settings.hidden));
}

Reduction::~Reduction() = default;
Reduction::Reduction(Reduction&&) noexcept = default;
Reduction& Reduction::operator=(Reduction&&) noexcept = default;

void Reduction::add(std::uint8_t mode, std::u16string_view path) { impl_->add(mode, path); }

void Reduction::add(std::uint8_t mode, std::span<const std::byte> path_le) {
  std::u16string& raw = impl_->raw;
  raw.resize(path_le.size() / 2);
  for (std::size_t k = 0; k < raw.size(); ++k)
    raw[k] = char16_t(std::to_integer<unsigned>(path_le[2 * k]) |
                      (std::to_integer<unsigned>(path_le[2 * k + 1]) << 8));
  impl_->add(mode, raw);
}

ChannelTally Reduction::add_channel(const ChannelReader& reader) {
  const ChannelTally tally = reader.walk([&](const ChannelSlot& s) {
    if (s.state == SlotState::Record) add(s.mode, s.path_bytes);
  });
  if (tally.overflow) add_gap(Gap::Overflow);
  if (tally.unpublished.value_or(0) != 0) add_gap(Gap::Unpublished, *tally.unpublished);
  if (tally.damaged != 0) add_gap(Gap::Damaged, tally.damaged);
  return tally;
}

void Reduction::add_gap(Gap gap, std::uint64_t count) {
  for (auto& g : impl_->gaps)
    if (g.gap == gap) {
      g.count += count;
      return;
    }
  impl_->gaps.push_back({gap, count});
}

std::size_t Reduction::distinct_paths() const { return impl_->entries.size(); }

Manifest Reduction::finish(const Declarations& declarations, const StateProbe& probe,
                           std::uint32_t exit_code) const {
  const Impl& d = *impl_;
  Manifest m;
  m.exit_code = exit_code;
  m.gaps = d.gaps;
  std::sort(m.gaps.begin(), m.gaps.end(), [](const GapReport& a, const GapReport& b) { return a.gap < b.gap; });
  m.complete = m.gaps.empty();
  m.excluded = spellings(d.excluded);

  const auto ignored_in = fold_all(declarations.ignored_inputs);
  const auto ignored_out = fold_all(declarations.ignored_outputs);
  m.ignored_inputs = spellings(ignored_in);
  m.ignored_outputs = spellings(ignored_out);
  const KeySet ignore_in = keys_of(ignored_in), ignore_out = keys_of(ignored_out);

  // Entries in key order, each probed at most once.
  struct Sorted {
    std::u16string_view key;
    const PathEntry* entry;
  };
  std::vector<Sorted> order;
  order.reserve(d.entries.size());
  for (const PathEntry& e : d.entries)
    if (!(e.flags & DROPPED) && (e.flags & (INPUT | OUTPUT | LISTED))) order.push_back({e.key, &e});
  std::sort(order.begin(), order.end(), [](const Sorted& a, const Sorted& b) { return key_less(a.key, b.key); });
  for (const Sorted& sorted : order) {
    const PathEntry& e = *sorted.entry;
    // A declared input also covers listing it: enumerating a folder reads it.
    const bool in_ignored = covered(ignore_in, e.key);
    const bool is_input = (e.flags & INPUT) && !in_ignored;
    const bool is_output = (e.flags & OUTPUT) && !covered(ignore_out, e.key);
    if ((e.flags & LISTED) && !in_ignored) m.listed.push_back(e.spelling);
    if (!is_input && !is_output) continue;
    const PathState state = probe ? probe(e.spelling) : PathState::Unknown;
    if (is_input) m.inputs.push_back({e.spelling, state});
    if (is_output) m.outputs.push_back({e.spelling, state});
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

}  // namespace quarn::manifest
