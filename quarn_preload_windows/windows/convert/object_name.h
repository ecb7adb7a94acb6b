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

// The number of name units, 0 for an absent name, or nothing when the buffer
// cannot be read.
template <class Units>
std::optional<std::size_t> object_name_units(const char16_t* buffer, std::uint16_t length_bytes) {
  const std::size_t units = length_bytes / 2;
  if (units == 0) return std::size_t{0};
  const std::size_t cut = Units::find_first(buffer, units, u'\0');
  if (cut == UNREADABLE) return std::nullopt;
  return cut;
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
