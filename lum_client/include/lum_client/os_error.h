#pragma once
// The text of an operating-system error: the system's message for the code,
// trailing white space removed, then " (os error {code})".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lum_client {

// Pure formatting: `system_message` is what FormatMessageW gave (UTF-16), or
// nothing when it failed with `format_error`.
std::string format_os_error(std::uint32_t code, std::optional<std::u16string_view> system_message,
                            std::uint32_t format_error);

// The text for `code` from the system message table (Windows). The host build
// has no message table and uses a neutral text with the same suffix.
std::string os_error_text(std::uint32_t code);

}  // namespace lum_client
