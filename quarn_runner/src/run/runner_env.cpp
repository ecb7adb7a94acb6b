#include "runner_env.h"

#include <algorithm>

namespace quarn::runner {
namespace {

// Only a to z change: 'a' (97) becomes 'A' (65). Letters outside ASCII, such as é and É, stay
// different.
char16_t fold(char16_t c) noexcept { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// Selections never offer the per-drive "=C:" entries: they are the shell's
// bookkeeping, not variables a tool would list.
bool selectable(const EnvPair& e) { return !e.first.empty() && e.first[0] != u'='; }

std::u16string folded(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out) c = fold(c);
  return out;
}

}  // namespace

bool env_names_equal(std::u16string_view a, std::u16string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool wildcard_match(std::u16string_view pattern, std::u16string_view name) noexcept {
  // Greedy with one back-track point: the last '*' seen absorbs one more
  // unit whenever the rest fails; linear for the patterns tools write.
  std::size_t p = 0, n = 0;
  std::size_t star = std::u16string_view::npos, star_n = 0;
  while (n < name.size()) {
    // The last test keeps a '*' in the pattern from being used up as a plain unit when the name
    // holds a '*' too.
    if (p < pattern.size() && (pattern[p] == u'?' || fold(pattern[p]) == fold(name[n])) && pattern[p] != u'*') {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      star_n = n;
    } else if (star != std::u16string_view::npos) {
      // For "*ab" against "aab", the b fails at n = 1; star_n goes from 0 to 1, and the retry from
      // there matches.
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

TaskEnv TaskEnv::from_block(const char16_t* block) {
  TaskEnv env;
  if (block == nullptr) return env;
  for (const char16_t* entry = block; *entry != u'\0';) {
    const std::u16string_view text(entry);
    // Searching from 1 splits "=C:=C:\dir" into the name "=C:" and the value "C:\dir".
    const std::size_t eq = text.find(u'=', 1);
    // Should a name come twice, the first entry is the one a lookup finds.
    if (eq != std::u16string_view::npos && !env.get(text.substr(0, eq))) {
      env.set(text.substr(0, eq), text.substr(eq + 1));
    }
    // Steps over the entry and its zero unit; a second zero there ends the loop.
    entry += text.size() + 1;
  }
  return env;
}

void TaskEnv::set(std::u16string_view name, std::u16string_view value) {
  // The size is the position a new entry is about to take. For a known name try_emplace keeps the
  // old position, which stays valid because entries are never removed or reordered.
  const auto [it, added] = index_.try_emplace(folded(name), entries_.size());
  if (added) {
    entries_.emplace_back(name, value);
  } else {
    entries_[it->second].second = value;
  }
}

std::optional<std::u16string> TaskEnv::get(std::u16string_view name) const {
  const auto it = index_.find(folded(name));
  if (it == index_.end()) return std::nullopt;
  return entries_[it->second].second;
}

std::vector<EnvPair> TaskEnv::select_matching(std::u16string_view pattern) const {
  std::vector<EnvPair> out;
  for (const EnvPair& e : entries_) {
    if (selectable(e) && wildcard_match(pattern, e.first)) out.push_back(e);
  }
  return out;
}

std::vector<EnvPair> TaskEnv::select_prefix(std::u16string_view prefix) const {
  std::vector<EnvPair> out;
  for (const EnvPair& e : entries_) {
    if (selectable(e) && e.first.size() >= prefix.size() &&
        env_names_equal(std::u16string_view(e.first).substr(0, prefix.size()), prefix)) {
      out.push_back(e);
    }
  }
  return out;
}

std::u16string TaskEnv::to_block() const {
  std::vector<const EnvPair*> sorted;
  for (const EnvPair& e : entries_) sorted.push_back(&e);
  // Folding to upper case decides where '_' (95) goes: after the letters (65 to 90), not before
  // them.
  std::stable_sort(sorted.begin(), sorted.end(), [](const EnvPair* a, const EnvPair* b) {
    return std::lexicographical_compare(a->first.begin(), a->first.end(), b->first.begin(), b->first.end(),
                                        [](char16_t x, char16_t y) { return fold(x) < fold(y); });
  });
  std::u16string block;
  for (const EnvPair* e : sorted) {
    block += e->first;
    block += u'=';
    block += e->second;
    block += u'\0';
  }
  if (sorted.empty()) block += u'\0';  // an empty block still ends in two zero units
  // Together with the last entry's own zero, this makes the two that end the block.
  block += u'\0';
  return block;
}

std::optional<EnvPair> parse_env_assignment(std::u16string_view text) {
  // "A=" gives an empty value, while "=A" gives nothing, as its only '=' belongs to the name.
  const std::size_t eq = text.find(u'=', 1);
  if (eq == std::u16string_view::npos) return std::nullopt;
  return EnvPair{std::u16string(text.substr(0, eq)), std::u16string(text.substr(eq + 1))};
}

}  // namespace quarn::runner
