#include "lum_client/env_block.h"

namespace lum_client {
namespace {

char16_t ascii_lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool name_matches(std::u16string_view entry_name, std::u16string_view name) {
  if (entry_name.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Folding only ASCII letters keeps look-alikes outside ASCII (such as
    // the Kelvin sign for K) from matching.
    if (entry_name[i] >= 0x80 || ascii_lower(entry_name[i]) != ascii_lower(name[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::u16string> find_env_value(const char16_t* block, std::u16string_view name) {
  if (block == nullptr) return std::nullopt;
  for (const char16_t* entry = block; *entry != u'\0';) {
    std::size_t length = 0;
    while (entry[length] != u'\0') ++length;
    const std::u16string_view text(entry, length);
    // From the second unit on: a leading '=' is part of names like "=C:".
    const std::size_t separator = text.find(u'=', 1);
    if (separator != std::u16string_view::npos && name_matches(text.substr(0, separator), name)) {
      return std::u16string(text.substr(separator + 1));
    }
    entry += length + 1;
  }
  return std::nullopt;
}

}  // namespace lum_client
