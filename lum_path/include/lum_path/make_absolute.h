#pragma once
// Making a path absolute against the current directory by the Windows rules
// for prefixes and roots. Purely textual: no file system access, no case
// change; an absolute path comes back exactly as given.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lum_path {

enum class PathPrefixKind {
  VerbatimName,   // \\?\name
  VerbatimUnc,    // \\?\UNC\server\share
  VerbatimDrive,  // \\?\C:
  DeviceName,     // \\.\name
  Unc,            // \\server\share
  Drive,          // C:
};

struct PathPrefix {
  PathPrefixKind kind;
  std::size_t length;  // in characters, counted from the start of the path
};

bool is_separator(char16_t c) noexcept;  // '\' or '/'
bool is_verbatim(PathPrefixKind kind) noexcept;
bool has_implicit_root(PathPrefixKind kind) noexcept;

std::optional<PathPrefix> parse_prefix(std::u16string_view path) noexcept;
bool has_root(std::u16string_view path) noexcept;
bool is_absolute(std::u16string_view path) noexcept;

// Joins a relative `path` onto the absolute `cwd`.
std::u16string join(std::u16string_view cwd, std::u16string_view path);

// The current directory, or the OS error code of the failed query.
using CurrentDirectoryResult = std::variant<std::u16string, std::uint32_t>;
using CurrentDirectoryFn = std::function<CurrentDirectoryResult()>;

// The absolute form of `path`, or the error code of the current-directory
// query (asked only when `path` is not absolute).
CurrentDirectoryResult make_absolute(std::u16string_view path, const CurrentDirectoryFn& current_directory);

// Windows: GetCurrentDirectoryW, whatever its length.
CurrentDirectoryResult system_current_directory();

}  // namespace lum_path
