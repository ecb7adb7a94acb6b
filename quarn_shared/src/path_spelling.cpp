#include "quarn_shared/path_spelling.h"

namespace quarn::path_spelling {
namespace {

bool starts_with(std::u16string_view s, std::u16string_view p) { return s.substr(0, p.size()) == p; }

bool is_sep(char16_t c) { return c == u'\\' || c == u'/'; }

std::u16string backslashed(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out)
    if (c == u'/') c = u'\\';
  return out;
}

// Where the elements that can be looked up begin: past "C:\", past
// "\\server\share\", past a verbatim prefix and its volume. npos: none.
std::size_t first_element(std::u16string_view v) {
  // v is verbatim: \\?\C:\..., \\?\UNC\server\share\..., \\?\Volume{...}\...
  if (!starts_with(v, u"\\\\?\\")) return std::u16string_view::npos;
  std::size_t i = 4;
  if (starts_with(v.substr(4), u"UNC\\")) {
    i = 8;
    for (int skip = 0; skip < 2; ++skip) {  // server, share
      i = v.find(u'\\', i);
      if (i == std::u16string_view::npos) return i;
      ++i;
    }
    return i;
  }
  i = v.find(u'\\', i);  // past "C:" or "Volume{...}" or "GLOBALROOT"
  return i == std::u16string_view::npos ? i : i + 1;
}

}  // namespace

std::u16string verbatim(std::u16string_view full) {
  if (starts_with(full, u"\\\\?\\") || starts_with(full, u"\\\\.\\") || starts_with(full, u"//?/") ||
      starts_with(full, u"//./"))
    return std::u16string(full);
  if (full.size() >= 3 && full[1] == u':' && is_sep(full[2])) return u"\\\\?\\" + backslashed(full);
  if (full.size() >= 2 && is_sep(full[0]) && is_sep(full[1])) return u"\\\\?\\UNC\\" + backslashed(full.substr(2));
  return std::u16string(full);
}

std::u16string strip_verbatim(std::u16string_view path) {
  if (starts_with(path, u"\\\\?\\UNC\\")) return u"\\\\" + std::u16string(path.substr(8));
  if (starts_with(path, u"\\\\?\\") && path.size() >= 6 && path[5] == u':') return std::u16string(path.substr(4));
  return std::u16string(path);
}

bool is_device_path(std::u16string_view full) {
  std::u16string s = backslashed(full);
  if (starts_with(s, u"\\\\.\\")) {
    // \\.\C:\x is a drive's file spelt as a device path; \\.\NUL, \\.\CON,
    // \\.\pipe\x are devices.
    return !(s.size() >= 6 && s[5] == u':');
  }
  if (starts_with(s, u"\\\\?\\")) {
    const std::u16string_view rest = std::u16string_view(s).substr(4);
    // \\?\GLOBALROOT\Device\..., \\?\NUL: devices; a drive, UNC or volume: not.
    if (rest.size() >= 2 && rest[1] == u':') return false;
    if (starts_with(rest, u"UNC\\") || starts_with(rest, u"Volume{")) return false;
    return true;
  }
  return false;
}

std::u16string expand_short_names(std::u16string_view full, const ElementLookup& lookup) {
  const std::u16string v = verbatim(full);
  const bool was_verbatim = v == full;
  std::size_t i = first_element(v);
  if (i == std::u16string::npos || i >= v.size()) return std::u16string(full);
  std::u16string out = v.substr(0, i);
  bool exists = true;  // every element so far was found (or not looked up)
  while (i < v.size()) {
    std::size_t end = v.find(u'\\', i);
    if (end == std::u16string::npos) end = v.size();
    std::u16string element = v.substr(i, end - i);
    const bool may_be_short = element.find(u'~') != std::u16string::npos &&
                              element.find_first_of(u"*?") == std::u16string::npos;
    if (exists && may_be_short) {
      if (auto found = lookup(out + element)) {
        if (!found->empty() && found->find_first_of(u"\\/") == std::u16string::npos) element = *found;
      } else {
        exists = false;
      }
    }
    out += element;
    if (end < v.size()) out += u'\\';
    i = end + 1;
  }
  return was_verbatim ? out : strip_verbatim(out);
}

}  // namespace quarn::path_spelling
