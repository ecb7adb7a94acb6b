// The task's environment as the runner's pipe answers from it: the runner's
// own variables, then those given with --env, then the pipe's own name. Names
// are matched without regard to ASCII letter case, as Windows matches them.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::runner {

using EnvPair = std::pair<std::u16string, std::u16string>;

class TaskEnv {
 public:
  // Entries of an environment block (NAME=VALUE units each ending in a zero
  // unit, the block in one more); a leading '=' belongs to the name, and of
  // two entries whose names differ only in case the first counts.
  static TaskEnv from_block(const char16_t* block);

  // Adds or replaces (the first spelling of the name is kept).
  void set(std::u16string_view name, std::u16string_view value);

  std::optional<std::u16string> get(std::u16string_view name) const;
  // Names matching `pattern` ('*' any run of units, '?' any one unit).
  std::vector<EnvPair> select_matching(std::u16string_view pattern) const;
  // Names beginning with `prefix`.
  std::vector<EnvPair> select_prefix(std::u16string_view prefix) const;

  // A CREATE_UNICODE_ENVIRONMENT block, sorted by name as Windows expects.
  std::u16string to_block() const;
  const std::vector<EnvPair>& entries() const { return entries_; }

 private:
  std::vector<EnvPair> entries_;  // in the order they came
  std::unordered_map<std::u16string, std::size_t> index_;  // upper-cased name -> entry
};

// "NAME=VALUE" from the command line: the split at the first '=' after the
// first unit, or nothing when there is none or the name is empty.
std::optional<EnvPair> parse_env_assignment(std::u16string_view text);

bool env_names_equal(std::u16string_view a, std::u16string_view b) noexcept;
bool wildcard_match(std::u16string_view pattern, std::u16string_view name) noexcept;

}  // namespace quarn::runner
