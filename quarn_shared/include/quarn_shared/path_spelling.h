// The spellings of one Windows path: its verbatim (\\?\) form, which the
// system takes at any length, and its long form (8.3 short names expanded).
//
// One home for the long form because the system's own GetLongPathNameW
// cannot be trusted with long paths: Wine 8's overruns its stack buffer for
// paths over about 1,100 characters and ends the process. The expansion here
// looks up only the elements that can be short names, one directory entry
// each, through verbatim names of any length.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::path_spelling {

// C:\x -> \\?\C:\x, \\server\share\x -> \\?\UNC\server\share\x; a path that
// is verbatim or a device name (\\?\..., \\.\...) already, or not absolute,
// is returned as it is. Slashes become backslashes (the verbatim form takes
// none). `full` is a full path (GetFullPathNameW's).
std::u16string verbatim(std::u16string_view full);

// The inverse for comparison and display: \\?\C:\x -> C:\x,
// \\?\UNC\s\x -> \\s\x; anything else as it is.
std::u16string strip_verbatim(std::u16string_view path);

// Whether a full path names a device rather than a file on a volume
// (\\.\NUL, \\.\CON, \\.\pipe\x, \\?\GLOBALROOT\Device\Null ...), as
// GetFullPathNameW spells NUL and CON.
bool is_device_path(std::u16string_view full);

// Looks up one element: given the verbatim path up to and including it,
// its name as the directory holds it, or nothing when it is not there.
using ElementLookup = std::function<std::optional<std::u16string>(const std::u16string& verbatim_prefix)>;

// `full` with each element that can be a short name (one holding '~') replaced
// by the name `lookup` finds, as far as the path exists: the elements past
// the first one that is not found are kept as given (a file about to be made
// has a folder that exists). Elements with wildcards are never looked up.
std::u16string expand_short_names(std::u16string_view full, const ElementLookup& lookup);

#ifdef _WIN32
// GetFullPathNameW at any length; `path` itself when the system cannot.
std::u16string full_path(std::u16string_view path);
// expand_short_names over the directory entries (FindFirstFileExW on the
// verbatim prefix). Never calls GetLongPathNameW.
std::u16string long_form(std::u16string_view full);
#endif

}  // namespace quarn::path_spelling
