#pragma once
// The text of an operating-system error, the one form that the runner client,
// the channel and the runner all report: the system's message for the code,
// trailing white space removed, then " (os error {code})".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lum_ipc_str {

// Pure formatting: `system_message` is what FormatMessageW gave (UTF-16), or
// nothing when it failed with `format_error`, which gives
// "OS Error {code} (FormatMessageW() returned error {format_error})".
std::string format_os_error(std::uint32_t code, std::optional<std::u16string_view> system_message,
                            std::uint32_t format_error);

// The text for `code`: from the system message table on Windows; from
// strerror elsewhere, where the codes are errno values.
std::string os_error_text(std::uint32_t code);

// The system's messages may hold inserts ("Bad EXE format for %1.") that
// nothing filled: each %1 to %99 (with or without its !format!) becomes
// `insert`, and "%%" one "%", so that no insert reaches a reader unfilled.
std::string fill_message_inserts(std::string_view text, std::string_view insert);

}  // namespace lum_ipc_str
