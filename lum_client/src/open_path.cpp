/*
 * Chooses the spelling of a pipe name for the open call: forms that can be opened as given return
 * early, and the rest go through full_path and are rewritten according to how the result begins.
 */
#include "lum_client/open_path.h"

namespace lum_client {
namespace {

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }
bool is_ascii_letter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool starts_with(std::u16string_view s, std::u16string_view p) { return s.substr(0, p.size()) == p; }

// Below this length the system opens these forms as given; longer ones need
// the verbatim prefix to get past the path-length limit.
constexpr std::size_t SHORT_PATH_LIMIT = 247;

}  // namespace

std::variant<std::u16string, std::uint32_t> open_path(std::u16string_view name, const FullPathFn& full_path) {
  if (name.empty() || starts_with(name, u"\\\\?\\") || starts_with(name, u"\\??\\")) return std::u16string(name);
  if (name.size() < SHORT_PATH_LIMIT) {
    const bool two_separators = name.size() >= 2 && is_separator(name[0]) && is_separator(name[1]);
    // C: and C:\x count as drive-absolute; C:x depends on that drive's current directory, so it
    // goes on to full_path.
    const bool drive_absolute = name.size() >= 2 && !is_separator(name[0]) && name[1] == u':' &&
                                (name.size() == 2 || is_separator(name[2]));
    if (two_separators || drive_absolute) return std::u16string(name);
  }
  auto full = full_path(name);
  auto* path = std::get_if<std::u16string>(&full);
  if (path == nullptr) return full;
  const std::u16string_view p = *path;
  if (p.size() >= 3 && is_ascii_letter(p[0]) && p[1] == u':' && p[2] == u'\\') return u"\\\\?\\" + *path;
  if (starts_with(p, u"\\\\.\\")) return u"\\\\?\\" + std::u16string(p.substr(4));
  if (starts_with(p, u"\\\\?\\") || starts_with(p, u"\\??\\")) return full;
  if (starts_with(p, u"\\\\")) return u"\\\\?\\UNC\\" + std::u16string(p.substr(2));
  return full;
}

}  // namespace lum_client
