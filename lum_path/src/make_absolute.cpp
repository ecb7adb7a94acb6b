/*
 * Recognises the prefix of a Windows path and uses it to decide whether the path is absolute and
 * how to join it onto the current directory. make_absolute returns an absolute path untouched;
 * otherwise it asks for the directory and calls join. That function picks between plain
 * concatenation and verbatim_join, which takes both paths apart and resolves the dots. Every
 * decision rests on parse_prefix, so a change there affects all the others.
 */
#include "lum_path/make_absolute.h"

#include <vector>

namespace lum_path {
namespace {

bool is_ascii_letter(char16_t c) noexcept { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Index of the first unit at or after `from` that `stop` accepts, or size().
template <class Stop>
std::size_t find_from(std::u16string_view s, std::size_t from, Stop stop) noexcept {
  while (from < s.size() && !stop(s[from])) ++from;
  return from;
}

bool is_backslash(char16_t c) noexcept { return c == u'\\'; }

}  // namespace

bool is_separator(char16_t c) noexcept { return c == u'\\' || c == u'/'; }

bool is_verbatim(PathPrefixKind kind) noexcept {
  return kind == PathPrefixKind::VerbatimName || kind == PathPrefixKind::VerbatimUnc ||
         kind == PathPrefixKind::VerbatimDrive;
}

// Only a plain drive can be followed by a relative path, as in "C:x".
bool has_implicit_root(PathPrefixKind kind) noexcept { return kind != PathPrefixKind::Drive; }

// The order of the tests matters: the device and verbatim forms also begin with two separators and
// would otherwise be read as a server and share.
std::optional<PathPrefix> parse_prefix(std::u16string_view p) noexcept {
  const std::size_t n = p.size();
  if (n >= 2 && is_separator(p[0]) && is_separator(p[1])) {
    if (n > 3 && p[2] == u'.' && is_separator(p[3])) {
      return PathPrefix{PathPrefixKind::DeviceName, find_from(p, 4, is_separator)};
    }
    // Only backslashes make a path verbatim. "//?/C:/x" goes on to the server and share form, with
    // "?" as the server and "C:" as the share.
    if (n > 3 && p[0] == u'\\' && p[1] == u'\\' && p[2] == u'?' && p[3] == u'\\') {
      if (n > 7 && p[4] == u'U' && p[5] == u'N' && p[6] == u'C' && is_separator(p[7])) {
        // Only '\' separates server and share here.
        const std::size_t server_end = find_from(p, 8, is_backslash);
        std::size_t length = server_end;
        if (server_end < n) {
          const std::size_t share_end = find_from(p, server_end + 1, is_backslash);
          // An empty share is left out of the prefix: "\\?\UNC\s\h\x" has length 11, "\\?\UNC\s\"
          // has 9.
          if (share_end > server_end + 1) length = share_end;
        }
        return PathPrefix{PathPrefixKind::VerbatimUnc, length};
      }
      // The colon must end the path or be followed by a separator; "\\?\C:x" is a VerbatimName
      // instead.
      if (n > 5 && is_ascii_letter(p[4]) && p[5] == u':' && (n == 6 || is_separator(p[6]))) {
        return PathPrefix{PathPrefixKind::VerbatimDrive, 6};
      }
      return PathPrefix{PathPrefixKind::VerbatimName, find_from(p, 4, is_backslash)};
    }
    const std::size_t server_end = find_from(p, 2, is_separator);
    // Both server and share must be non-empty. "\\server" alone has no prefix and so counts as a
    // rooted path, not an absolute one.
    if (server_end == n || server_end == 2) return std::nullopt;
    const std::size_t share_end = find_from(p, server_end + 1, is_separator);
    if (share_end == server_end + 1) return std::nullopt;
    return PathPrefix{PathPrefixKind::Unc, share_end};
  }
  if (n >= 2 && is_ascii_letter(p[0]) && p[1] == u':') return PathPrefix{PathPrefixKind::Drive, 2};
  return std::nullopt;
}

namespace {

// Takes the parsed prefix so that is_absolute need not parse twice. "C:\x" has a root at index 2,
// "C:x" has none, and "\\s\h" has one although nothing follows the share.
bool has_root(std::u16string_view path, const std::optional<PathPrefix>& prefix) noexcept {
  const std::size_t at = prefix ? prefix->length : 0;
  if (at < path.size() && is_separator(path[at])) return true;
  return prefix && has_implicit_root(prefix->kind);
}

enum class Part { Prefix, Root, CurDir, ParentDir, Normal };

struct Component {
  Part part;
  std::u16string_view text;  // prefix text or normal name
};

// Cuts `rest` at the units `cut` accepts, classifying each non-empty piece.
template <class Cut>
void split_pieces(std::u16string_view rest, Cut cut, bool keep_cur_dir, std::vector<Component>& out) {
  std::size_t start = 0;
  // `start` may equal the size, after a trailing separator, and gives one last empty piece; after
  // the final piece it is size + 1, which ends the loop.
  while (start <= rest.size()) {
    const std::size_t end = find_from(rest, start, cut);
    const std::u16string_view piece = rest.substr(start, end - start);
    // Empty pieces are dropped, so repeated separators count as one.
    if (piece.empty()) {
    } else if (piece == u".") {
      if (keep_cur_dir) out.push_back({Part::CurDir, {}});
    } else if (piece == u"..") {
      out.push_back({Part::ParentDir, {}});
    } else {
      out.push_back({Part::Normal, piece});
    }
    start = end + 1;
  }
}

// Joining onto a verbatim current directory: the system would not resolve
// "." and ".." in a verbatim path, so they are resolved here, never climbing
// above the root.
std::u16string verbatim_join(std::u16string_view cwd, const PathPrefix& cwd_prefix, std::u16string_view path) {
  std::vector<Component> list;
  // The prefix is always list[0]; the Root case below relies on that.
  list.push_back({Part::Prefix, cwd.substr(0, cwd_prefix.length)});
  std::size_t at = cwd_prefix.length;
  if (at < cwd.size() && is_separator(cwd[at])) {
    list.push_back({Part::Root, {}});
    ++at;
  }
  // In a verbatim path '/' is an ordinary character and "." a literal name, so the directory is
  // cut only at '\' and keeps its "."; the relative path is cut at both separators and loses its
  // own.
  split_pieces(cwd.substr(at), is_backslash, /*keep_cur_dir=*/true, list);

  std::vector<Component> tail;
  std::size_t from = 0;
  if (!path.empty() && is_separator(path[0])) {
    tail.push_back({Part::Root, {}});
    from = 1;
  }
  split_pieces(path.substr(from), is_separator, /*keep_cur_dir=*/false, tail);

  for (const Component& c : tail) {
    switch (c.part) {
      case Part::Root:
        // A rooted path replaces all of the directory but its prefix: "\x" on "\\?\C:\work" gives
        // "\\?\C:\x".
        list.resize(1);
        list.push_back(c);
        break;
      case Part::ParentDir:
        // Only a name can be removed; after anything else the ".." is dropped. "..\..\x" on
        // "\\?\C:\work" removes "work", ignores the second ".." and gives "\\?\C:\x".
        if (list.back().part == Part::Normal) list.pop_back();
        break;
      default:
        list.push_back(c);
        break;
    }
  }

  std::u16string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Component& c = list[i];
    // A root writes its own '\', so one is added only between two components that are not roots.
    // This also separates a prefix without a root from the first name.
    if (c.part != Part::Root && i > 0 && list[i - 1].part != Part::Root) out += u'\\';
    switch (c.part) {
      case Part::Prefix:
      case Part::Normal: out += c.text; break;
      case Part::Root: out += u'\\'; break;
      case Part::CurDir: out += u'.'; break;
      case Part::ParentDir: out += u".."; break;
    }
  }
  return out;
}

}  // namespace

bool has_root(std::u16string_view path) noexcept { return has_root(path, parse_prefix(path)); }

// Needs both a prefix and a root: "\x" lacks the drive and "C:x" lacks the root, so both are
// relative.
bool is_absolute(std::u16string_view path) noexcept {
  const auto prefix = parse_prefix(path);
  return prefix && has_root(path, prefix);
}

std::u16string join(std::u16string_view cwd, std::u16string_view path) {
  // A prefix on a relative path can only be a drive without a root ("D:x"):
  // it names another drive's current directory, which is not ours to know.
  if (parse_prefix(path)) return std::u16string(path);
  const auto cwd_prefix = parse_prefix(cwd);
  // An empty path skips verbatim_join and is handled by the plain append at the end.
  if (cwd_prefix && is_verbatim(cwd_prefix->kind) && !path.empty()) {
    return verbatim_join(cwd, *cwd_prefix, path);
  }
  if (!path.empty() && is_separator(path[0])) {
    // A rooted path keeps only the prefix of the directory: "\x" on "C:\work" gives "C:\x", and on
    // "\\server\share\w" gives "\\server\share\x".
    std::u16string out(cwd.substr(0, cwd_prefix ? cwd_prefix->length : 0));
    out += path;
    return out;
  }
  std::u16string out(cwd);
  // A '\' after a bare "C:" would turn the drive's current directory into its root, so none is
  // added there.
  const bool drive_alone = cwd_prefix && cwd_prefix->kind == PathPrefixKind::Drive && cwd.size() == 2;
  // Dots are not resolved here: "..\x" on "C:\work" gives "C:\work\..\x". An empty path gives the
  // directory with a trailing '\'.
  if (!(!cwd.empty() && is_separator(cwd.back())) && !drive_alone) out += u'\\';
  out += path;
  return out;
}

CurrentDirectoryResult make_absolute(std::u16string_view path, const CurrentDirectoryFn& current_directory) {
  // Tested before the query, so a failing query cannot affect an absolute path.
  if (is_absolute(path)) return std::u16string(path);
  CurrentDirectoryResult cwd = current_directory();
  if (const auto* dir = std::get_if<std::u16string>(&cwd)) return join(*dir, path);
  // Holds the error code here, passed on unchanged.
  return cwd;
}

}  // namespace lum_path
