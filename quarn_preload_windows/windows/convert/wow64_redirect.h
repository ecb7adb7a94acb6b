// Where a 32-bit process's name under the system folder really leads. In a
// 32-bit process on 64-bit Windows (WOW64) the system sends a name under
// <windows>\System32 to <windows>\SysWOW64, and one under <windows>\Sysnative
// to the real System32, after our hook has seen the name: recorded as given,
// the record would name the other width's file (the 64-bit cmd.exe for the
// 32-bit one that ran). The folders the system leaves where they are
// (catroot, catroot2, driverstore, drivers\etc, logfiles, spool) stay.
//
// Plain code over UTF-16 units; the process's width and the thread's
// redirection setting are the caller's to know.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quarn {

// One change of a path: `length` units at `at` become `replacement`.
struct Wow64Rewrite {
  std::size_t at;
  std::size_t length;
  std::u16string_view replacement;
};

namespace wow64_detail {

constexpr char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

// `path` from `at` begins with `word`, letters of either case.
constexpr bool has_at(std::u16string_view path, std::size_t at, std::u16string_view word) {
  if (path.size() < at || path.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (fold(path[at + i]) != fold(word[i])) return false;
  return true;
}

// `word` at `at` is a whole element: the path ends after it or goes on with `\`.
constexpr bool element_at(std::u16string_view path, std::size_t at, std::u16string_view word) {
  return has_at(path, at, word) && (path.size() == at + word.size() || path[at + word.size()] == u'\\');
}

inline constexpr std::array<std::u16string_view, 6> STAYING = {
    u"catroot", u"catroot2", u"driverstore", u"drivers\\etc", u"logfiles", u"spool",
};

}  // namespace wow64_detail

// For an NT name (\??\...) and the system's folder as a DOS path
// (C:\windows, no trailing `\`): the change the system makes, if any.
constexpr std::optional<Wow64Rewrite> wow64_rewrite(std::u16string_view path, std::u16string_view windows) {
  using namespace wow64_detail;
  if (windows.empty() || !has_at(path, 0, u"\\??\\") || !has_at(path, 4, windows)) return std::nullopt;
  const std::size_t sep = 4 + windows.size();
  if (path.size() <= sep || path[sep] != u'\\') return std::nullopt;
  const std::size_t at = sep + 1;
  if (element_at(path, at, u"sysnative")) return Wow64Rewrite{at, 9, u"System32"};
  if (!element_at(path, at, u"system32")) return std::nullopt;
  const std::size_t below = at + 9;
  for (const std::u16string_view staying : STAYING)
    if (element_at(path, below, staying)) return std::nullopt;
  return Wow64Rewrite{at, 8, u"SysWOW64"};
}

}  // namespace quarn
