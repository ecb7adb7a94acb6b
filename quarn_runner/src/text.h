// Text at the C interface: UTF-8 in and out, UTF-16 inside.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::runner {

// The UTF-16 form of NUL-terminated UTF-8 input; nothing when it is null or
// not well-formed.
std::optional<std::u16string> utf16_from_c(const char* text);

// Paths as the platform's file functions take them, and back as UTF-8.
std::filesystem::path path_from_utf16(std::u16string_view path);
std::u16string path_to_utf16(const std::filesystem::path& path);
std::string path_to_utf8(const std::filesystem::path& path);

// 'text', for messages.
std::string quoted(std::string_view text);

}  // namespace quarn::runner
