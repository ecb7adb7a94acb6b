#pragma once
// The string handed to CreateFileW for a pipe name.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace lum_client {

// The absolute form of a name (GetFullPathNameW on Windows), or its error code.
using FullPathFn = std::function<std::variant<std::u16string, std::uint32_t>(std::u16string_view)>;

// Names already in a form the system opens as given (verbatim, empty, short
// UNC-like or short drive-absolute) are used unchanged; anything else is made
// absolute and given the verbatim prefix. Fails with the full-path error code.
std::variant<std::u16string, std::uint32_t> open_path(std::u16string_view pipe_name,
                                                      const FullPathFn& full_path);

}  // namespace lum_client
