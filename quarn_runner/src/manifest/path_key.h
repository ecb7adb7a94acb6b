// How a recorded path becomes a manifest entry: its spelling (the path as
// first seen, without the NT or Win32 namespace prefix and without trailing
// separators) and its key (the spelling folded as Windows compares names:
// upper-cased unit by unit, '/' as '\'). Two records name the same file when
// their keys are equal. Plain code over UTF-16 units: no system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quarn::runner::manifest {

enum class PathKind : std::uint8_t {
  File,    // a file-system path (drive, UNC, or a volume under \Device\)
  Device,  // NUL, CON, COMn, a pipe or mailslot, \\.\ devices, a volume itself
  Object,  // an object-manager name that is no file (\KnownDlls\..., \Sessions\...)
  Empty,   // nothing left (a listing cut back to nothing, a bare prefix)
};

// What the spelling begins with before the units taken from the raw path:
// nothing, "\\" for the \??\UNC\ and \\?\UNC\ forms (their UNC\ is then not
// part of the range), or "\\?\" for a volume that has no drive letter in the
// name (\??\Volume{...}\x), which without its prefix would read as a relative
// path.
enum class PathLead : std::uint8_t { None, Unc, Verbatim };

// Where the spelling lies in the raw path: units [begin, end), after `lead`.
struct PathSpan {
  PathKind kind = PathKind::Empty;
  PathLead lead = PathLead::None;
  std::size_t begin = 0, end = 0;
};

// Classifies `raw` and finds its spelling.
PathSpan split_path(std::u16string_view raw) noexcept;

// The spelling for a span of `raw`.
// A record's path bytes (UTF-16LE, even length, unaligned) as units, into
// `out`: a buffer the caller keeps from record to record, so that a walk
// over a channel does not allocate a string per record.
inline void utf16le_into(std::u16string& out, std::span<const std::byte> bytes) {
  out.resize(bytes.size() / 2);
  for (std::size_t k = 0; k < out.size(); ++k)
    out[k] = char16_t(std::to_integer<unsigned>(bytes[2 * k]) | (std::to_integer<unsigned>(bytes[2 * k + 1]) << 8));
}

std::u16string spelling_of(std::u16string_view raw, const PathSpan& span);

// Appends the key of the span's spelling to `key` (which the caller clears).
void append_key(std::u16string& key, std::u16string_view raw, const PathSpan& span);

// The key of a whole spelling (or of any path: split first).
std::u16string key_of(std::u16string_view path);

// A unit as path comparison sees it: ASCII and the one-to-one letter pairs of
// the Basic Multilingual Plane upper-cased, '/' as '\', all else unchanged.
char16_t fold_wide_unit(char16_t c) noexcept;  // beyond ASCII
inline char16_t fold_unit(char16_t c) noexcept {
  if (c >= 0x80) return fold_wide_unit(c);
  if (c >= u'a' && c <= u'z') return char16_t(c - 32);
  return c == u'/' ? u'\\' : c;
}

// Where the root of a spelling ends: after "C:", "\\srv\share",
// "\\?\Volume{...}" or "\Device\HarddiskVolume3" (before the separator
// that may follow); 0 for a relative spelling. The components come after it.
std::size_t root_length(std::u16string_view spelling) noexcept;

// Calls f(component) for each component after the root, in order, empty
// ones (doubled separators) skipped; `component` is a view into `spelling`.
template <class F>
void for_each_component(std::u16string_view spelling, F&& f) {
  std::size_t i = root_length(spelling);
  while (i < spelling.size()) {
    while (i < spelling.size() && (spelling[i] == u'\\' || spelling[i] == u'/')) ++i;
    std::size_t end = i;
    while (end < spelling.size() && spelling[end] != u'\\' && spelling[end] != u'/') ++end;
    if (end > i) f(spelling.substr(i, end - i));
    i = end;
  }
}

// A component that may be an 8.3 name as a file system makes them
// (PROGRA~1, ABCDEF~2.TXT, or Wine's hashed ABCDE~XY.TXT): a '~' after the
// first unit of a base of at most 8 units, an extension of at most 3, and
// none of the units a short name never holds. A long name can look so too:
// the test only tells when a lookup of the long name can pay.
bool may_be_short_name(std::u16string_view component) noexcept;
bool may_hold_short_name(std::u16string_view spelling) noexcept;

// `spelling` with its "." components dropped and each ".." taken back with
// the component before it, never past the root, as the Win32 layer resolves
// a path it is given; separators become '\'. The spelling itself when it
// holds no such component.
std::u16string without_dot_components(std::u16string_view spelling);

// Calls f(prefix) for every folder above `key` that a declaration or an
// exclusion could name, shortest first: "C:\" and "C:\A" for "C:\A\B",
// "\\SRV\SHARE" for "\\SRV\SHARE\X", "\\?\VOLUME{G}\" for "\\?\VOLUME{G}\X",
// "\DEVICE" and "\DEVICE\HARDDISKVOLUME3\" for "\DEVICE\HARDDISKVOLUME3\X".
// The key itself is not visited.
template <class F>
void for_each_ancestor(std::u16string_view key, F&& f) {
  // A UNC key's first two separators are its "\\", a volume key's "\\?\" is
  // its prefix: neither is a folder.
  const bool twin = key.size() >= 2 && key[0] == u'\\' && key[1] == u'\\';
  const bool volume = twin && key.size() >= 4 && key[2] == u'?' && key[3] == u'\\';
  const bool device = key.substr(0, 8) == u"\\DEVICE\\";
  // The separator after a volume's name, where its root folder ends.
  std::size_t root_end = std::u16string_view::npos;
  if (volume) root_end = key.find(u'\\', 4);
  else if (device) root_end = key.find(u'\\', 8);
  else if (key.size() >= 3 && key[1] == u':') root_end = 2;
  for (std::size_t i = volume ? 4 : twin ? 2 : 1; i < key.size(); ++i) {
    if (key[i] != u'\\') continue;
    // A root keeps its separator: "C:" alone is the current folder on C,
    // "\\?\VOLUME{G}" and "\DEVICE\HARDDISKVOLUME3" the volume itself.
    const std::size_t len = i == root_end ? i + 1 : i;
    if (len < key.size()) f(key.substr(0, len));
  }
}

}  // namespace quarn::runner::manifest
