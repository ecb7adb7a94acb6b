// A recorded path that holds a `*` names a listing, not a file: it is cut back
// to the directory before the last `*` and recorded as ReadDir. Only `*`
// counts, and the result is not searched again (\??\C:\a*\b* -> \??\C:\a*).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "quarn_shared/access_record.h"
#include "windows/winapi_utils/unit_reader.h"

namespace quarn {

struct TrimmedPath {
  std::size_t units;  // the kept prefix
  AccessMode mode;
};

// Over `n` units at `p` whose last `*` is known: `star` is 1 + its index, 0
// when there is none. Nothing when the units cannot be read.
template <class Units>
std::optional<TrimmedPath> trim_wildcard_at(const char16_t* p, std::size_t n, std::size_t star, AccessMode mode) {
  if (star == 0) return TrimmedPath{n, mode};
  // Search for a separator from the unit before the `*`; the separator and
  // everything after it go.
  const std::size_t separator = Units::find_last(p, star - 1, u'\\', u'/');
  if (separator == UNREADABLE) return std::nullopt;
  return TrimmedPath{separator == 0 ? 0 : separator - 1, AccessMode::ReadDir};
}

// Over `n` units at `p`; nothing when they cannot be read.
template <class Units>
std::optional<TrimmedPath> trim_wildcard_units(const char16_t* p, std::size_t n, AccessMode mode) {
  const std::size_t star = Units::find_last(p, n, u'*', u'*');
  if (star == UNREADABLE) return std::nullopt;
  return trim_wildcard_at<Units>(p, n, star, mode);
}

struct TrimmedView {
  std::u16string_view path;
  AccessMode mode;
};

inline TrimmedView trim_wildcard(std::u16string_view path, AccessMode mode) {
  const TrimmedPath t = *trim_wildcard_units<PlainUnits>(path.data(), path.size(), mode);
  return {path.substr(0, t.units), t.mode};
}

}  // namespace quarn
