#pragma once
// Runner values arrive as raw 16-bit units; a JavaScript string made from them
// must be well-formed, so an unpaired surrogate is refused instead of being
// replaced.

#include <optional>
#include <string>
#include <string_view>

namespace lum_client_napi {

// UTF-8 of well-formed UTF-16, or nothing when a surrogate is unpaired.
std::optional<std::string> utf8_from_units(std::u16string_view units);

}  // namespace lum_client_napi
