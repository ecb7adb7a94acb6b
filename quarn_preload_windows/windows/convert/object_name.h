// The object name of an OBJECT_ATTRIBUTES as recorded: the first Length / 2
// units of the UNICODE_STRING (an odd Length loses its last byte), cut at the
// first NUL unit. An empty result means the name is absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "windows/winapi_utils/unit_reader.h"

namespace quarn {

// The name's units and where its wildcard ends, from one pass over it.
struct NameScan {
  std::size_t units;  // 0 for an absent name
  std::size_t star;   // 1 + the index of the last `*` among them, 0 if none
};

// The scan of the name, or nothing when the buffer cannot be read.
template <class Units>
std::optional<NameScan> scan_object_name(const char16_t* buffer, std::uint16_t length_bytes) {
  const std::size_t units = length_bytes / 2;
  if (units == 0) return NameScan{0, 0};
  static_assert(0xFFFF / 2 <= MAX_SCANNED_NAME_UNITS);
  const std::size_t packed = Units::scan_name(buffer, units);
  if (packed == UNREADABLE) return std::nullopt;
  return NameScan{name_scan_units(packed), name_scan_star(packed)};
}

// The number of name units, 0 for an absent name, or nothing when the buffer
// cannot be read.
template <class Units>
std::optional<std::size_t> object_name_units(const char16_t* buffer, std::uint16_t length_bytes) {
  const auto scan = scan_object_name<Units>(buffer, length_bytes);
  if (!scan) return std::nullopt;
  return scan->units;
}

inline std::u16string_view cut_object_name(const char16_t* buffer, std::uint16_t length_bytes) {
  return {buffer, *object_name_units<PlainUnits>(buffer, length_bytes)};
}

// A name that does not need the root directory: it begins with `\` (an NT
// path such as \??\C:\x or \Device\...), or its second unit is `:` (C:\x and
// the drive-relative C:x). Everything else, `/x` included, is relative.
constexpr bool is_stand_alone(std::u16string_view name) {
  return !name.empty() && (name[0] == u'\\' || (name.size() >= 2 && name[1] == u':'));
}

}  // namespace quarn
