#include "manifest/path_key.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

namespace quarn::runner::manifest {

namespace {

struct UpcaseRun {
  char16_t first, last;
  int delta;
  int stride;
};

constexpr UpcaseRun UPCASE_RUNS[] = {
#include "upcase_table.inc"
};

bool is_sep(char16_t c) noexcept { return c == u'\\' || c == u'/'; }

char16_t ascii_upper(char16_t c) noexcept { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

// `s` begins with `prefix` (ASCII, upper case, '\' for either separator),
// ignoring ASCII case.
bool starts_with_ci(std::u16string_view s, std::u16string_view prefix) noexcept {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char16_t c = is_sep(s[i]) ? u'\\' : ascii_upper(s[i]);
    if (c != prefix[i]) return false;
  }
  return true;
}

bool equals_ci(std::u16string_view s, std::u16string_view upper) noexcept {
  return s.size() == upper.size() && starts_with_ci(s, upper);
}

bool is_drive(std::u16string_view s) noexcept {
  return s.size() >= 2 && s[1] == u':' && ((s[0] >= u'A' && s[0] <= u'Z') || (s[0] >= u'a' && s[0] <= u'z'));
}

// The names that Win32 turns into devices wherever they stand (CON, NUL, ...),
// with or without a trailing ':'.
bool is_dos_device_name(std::u16string_view name) noexcept {
  if (!name.empty() && name.back() == u':') name.remove_suffix(1);
  static constexpr std::u16string_view FIXED[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$", u"CONERR$"};
  for (auto n : FIXED)
    if (equals_ci(name, n)) return true;
  if (name.size() == 4 && (starts_with_ci(name, u"COM") || starts_with_ci(name, u"LPT")) && name[3] >= u'1' &&
      name[3] <= u'9')
    return true;
  return false;
}

// Objects under \Device\ that are not volumes: their names never name files.
bool is_non_volume_device(std::u16string_view name) noexcept {
  static constexpr std::u16string_view DEVICES[] = {
      u"NULL", u"NAMEDPIPE", u"MAILSLOT", u"CONDRV", u"AFD",  u"KSECDD", u"CNG",   u"DEVICEAPI", u"NSI",
      u"BEEP", u"TCP",       u"TCP6",     u"UDP",    u"UDP6", u"RAWIP",  u"RAWIP6", u"IP",       u"IP6"};
  for (auto d : DEVICES)
    if (equals_ci(name, d)) return true;
  return false;
}

std::u16string_view first_component(std::u16string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size() && !is_sep(s[i])) ++i;
  return s.substr(0, i);
}

}  // namespace

char16_t fold_wide_unit(char16_t c) noexcept {
  // The last run that starts at or below c.
  const auto* it = std::upper_bound(std::begin(UPCASE_RUNS), std::end(UPCASE_RUNS), c,
                                    [](char16_t u, const UpcaseRun& r) { return u < r.first; });
  if (it == std::begin(UPCASE_RUNS)) return c;
  const UpcaseRun& r = *(it - 1);
  if (c > r.last || (c - r.first) % r.stride != 0) return c;
  return char16_t(c + r.delta);
}

PathSpan split_path(std::u16string_view raw) noexcept {
  PathSpan span;
  std::size_t b = 0;
  std::size_t e = raw.size();
  // Which namespace the raw form names. NT: \??\ (and its long spellings),
  // Win32 verbatim: \\?\, Win32 device: \\.\; no prefix: a Win32 path as a
  // declaration may carry it.
  enum { Dos, DotDevice, Plain } ns = Plain;
  // After \??\GLOBALROOT the rest is a name from the object manager's root:
  // only its own forms (\??\, \Device\, ...) apply there, not Win32's.
  bool object_root = false;
  // Where the name under \Device\ begins (a volume's, as a rule); npos when
  // the path is not rooted there.
  std::size_t device_at = std::u16string_view::npos;
  for (;;) {
    const std::u16string_view at = raw.substr(b);
    if (!object_root && (starts_with_ci(at, u"\\\\?\\") || starts_with_ci(at, u"\\\\.\\"))) {
      ns = at[2] == u'?' ? Dos : DotDevice;
      b += 4;
    } else if (starts_with_ci(at, u"\\??\\")) {
      b += 4;
      ns = Dos;
    } else if (starts_with_ci(at, u"\\GLOBAL??\\")) {
      b += 10;
      ns = Dos;
    } else if (starts_with_ci(at, u"\\DOSDEVICES\\")) {
      b += 12;
      ns = Dos;
    } else if (!object_root && at.size() >= 2 && is_sep(at[0]) && is_sep(at[1])) {
      // \\server\share\...: a UNC path as Win32 writes it; the spelling keeps it.
    } else if (object_root || (!at.empty() && is_sep(at[0]))) {
      // Rooted in the object manager's namespace.
      if (!starts_with_ci(at, u"\\DEVICE\\")) {
        span.kind = PathKind::Object;
        return span;
      }
      const std::u16string_view device = first_component(at.substr(8));
      if (device.empty()) {
        span.kind = PathKind::Object;  // \Device itself
        return span;
      }
      if (is_non_volume_device(device)) {
        span.kind = PathKind::Device;
        return span;
      }
      device_at = b + 8;
    }
    if (ns == Plain) break;
    // \??\Global is the global folder of DOS names itself.
    while (starts_with_ci(raw.substr(b), u"GLOBAL\\")) b += 7;
    const std::u16string_view rest = raw.substr(b);
    if (!(starts_with_ci(rest, u"GLOBALROOT") && (rest.size() == 10 || is_sep(rest[10])))) break;
    b += 10;
    ns = Plain;
    object_root = true;
  }
  if (ns != Plain && starts_with_ci(raw.substr(b), u"UNC\\")) {
    span.lead = PathLead::Unc;
    b += 4;
  }
  // The unnamed data stream is the file itself.
  if (e - b > 7 && starts_with_ci(raw.substr(e - 7), u"::$DATA")) e -= 7;
  const std::size_t before_trim = e;
  while (e > b && is_sep(raw[e - 1])) --e;
  std::u16string_view rest = raw.substr(b, e - b);
  if (rest.empty()) {
    span.kind = PathKind::Empty;
    return span;
  }
  if (device_at != std::u16string_view::npos) {
    if (first_component(raw.substr(device_at, e - device_at)).size() == e - device_at) {
      // \Device\HarddiskVolume3 alone is the volume (or another device)
      // itself; its root folder keeps the separator, as a drive's does.
      if (e == before_trim) {
        span.kind = PathKind::Device;
        return span;
      }
      ++e;
    }
  } else if (span.lead != PathLead::Unc) {
    const std::u16string_view first = first_component(rest);
    const bool alone = first.size() == rest.size();
    if (ns != Plain && (equals_ci(first, u"PIPE") || equals_ci(first, u"MAILSLOT"))) {
      span.kind = PathKind::Device;
      return span;
    }
    // NUL, CON, ... whatever follows them: the device gets the rest.
    if ((alone || ns != Plain) && is_dos_device_name(first)) {
      span.kind = PathKind::Device;
      return span;
    }
    if (ns != Plain && !(first.size() == 2 && is_drive(first))) {
      // Another name among the DOS devices: a volume (Volume{...},
      // HarddiskVolume3) or a device such as PhysicalDrive0. Alone it is the
      // device itself; with a path under it, a file on that volume, spelled
      // verbatim since without its prefix it would read as a relative path.
      if (alone && e == before_trim) {
        span.kind = PathKind::Device;
        return span;
      }
      span.lead = PathLead::Verbatim;
      if (alone) ++e;  // the volume's root folder keeps its separator
    } else if (rest.size() == 2 && is_drive(rest)) {
      // "X:" after a namespace prefix is the volume itself; a drive's root
      // keeps its separator, since "X:" alone would be the current folder.
      if (e == before_trim && ns != Plain) {
        span.kind = PathKind::Device;
        return span;
      }
      if (e < before_trim) ++e;
    }
  }
  span.kind = PathKind::File;
  span.begin = b;
  span.end = e;
  return span;
}

namespace {

std::u16string_view lead_units(PathLead lead) noexcept {
  switch (lead) {
    case PathLead::None: break;
    case PathLead::Unc: return u"\\\\";
    case PathLead::Verbatim: return u"\\\\?\\";
  }
  return {};
}

}  // namespace

std::u16string spelling_of(std::u16string_view raw, const PathSpan& span) {
  std::u16string out;
  if (span.kind != PathKind::File) return out;
  const std::u16string_view lead = lead_units(span.lead);
  out.reserve(lead.size() + span.end - span.begin);
  out += lead;
  out.append(raw.substr(span.begin, span.end - span.begin));
  return out;
}

void append_key(std::u16string& key, std::u16string_view raw, const PathSpan& span) {
  if (span.kind != PathKind::File) return;
  const std::size_t at = key.size();
  const std::u16string_view lead = lead_units(span.lead);
  key.resize(at + lead.size() + span.end - span.begin);
  char16_t* out = key.data() + at;
  for (char16_t c : lead) *out++ = c;
  for (std::size_t i = span.begin; i < span.end; ++i) *out++ = fold_unit(raw[i]);
}

std::size_t root_length(std::u16string_view s) noexcept {
  auto next_sep = [&](std::size_t from) {
    while (from < s.size() && !is_sep(s[from])) ++from;
    return from;
  };
  if (is_drive(s)) return 2;
  if (starts_with_ci(s, u"\\\\?\\")) return next_sep(4);
  if (s.size() >= 2 && is_sep(s[0]) && is_sep(s[1])) {
    const std::size_t server = next_sep(2);
    return server < s.size() ? next_sep(server + 1) : server;
  }
  if (starts_with_ci(s, u"\\DEVICE\\")) return next_sep(8);
  return 0;
}

bool may_be_short_name(std::u16string_view c) noexcept {
  if (c.size() < 3 || c.size() > 12) return false;
  const std::size_t dot = c.find(u'.');
  const std::size_t base = dot == std::u16string_view::npos ? c.size() : dot;
  if (base > 8) return false;
  if (dot != std::u16string_view::npos && (c.size() - dot - 1 > 3 || c.find(u'.', dot + 1) != std::u16string_view::npos))
    return false;
  const std::size_t tilde = c.find(u'~');
  if (tilde == 0 || tilde == std::u16string_view::npos || tilde + 1 >= base) return false;
  constexpr std::u16string_view NEVER_SHORT = u"\"*+,/:;<=>?[\\]|";
  for (char16_t u : c)
    if (u <= u' ' || u >= 0x7F || NEVER_SHORT.find(u) != std::u16string_view::npos) return false;
  return true;
}

bool may_hold_short_name(std::u16string_view spelling) noexcept {
  // Most paths hold no '~' at all: one scan settles them.
  if (spelling.find(u'~') == std::u16string_view::npos) return false;
  bool found = false;
  for_each_component(spelling, [&](std::u16string_view c) { found = found || may_be_short_name(c); });
  return found;
}

std::u16string without_dot_components(std::u16string_view spelling) {
  auto is_dots = [](std::u16string_view c) { return c == u"." || c == u".."; };
  bool any = false;
  for_each_component(spelling, [&](std::u16string_view c) { any = any || is_dots(c); });
  if (!any) return std::u16string(spelling);
  std::vector<std::u16string_view> kept;
  for_each_component(spelling, [&](std::u16string_view c) {
    if (c == u"..") {
      if (!kept.empty()) kept.pop_back();
    } else if (c != u".") {
      kept.push_back(c);
    }
  });
  const std::size_t root = root_length(spelling);
  std::u16string out(spelling.substr(0, root));
  // A rooted spelling keeps the separator after its root ("C:\x", not "C:x").
  const bool rooted = root < spelling.size() ? is_sep(spelling[root]) : root > 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0 || rooted) out += u'\\';
    out.append(kept[i]);
  }
  if (kept.empty() && rooted) out += u'\\';
  return out;
}

std::u16string key_of(std::u16string_view path) {
  std::u16string key;
  append_key(key, path, split_path(path));
  return key;
}

}  // namespace quarn::runner::manifest
