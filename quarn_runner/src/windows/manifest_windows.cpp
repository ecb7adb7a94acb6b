#include "quarn_runner/windows/manifest_windows.h"

#include <windows.h>

#include <algorithm>
#include <unordered_map>

#include "lum_ipc_str/os_error.h"
#include "lum_ipc_str/utf.h"

namespace quarn::runner::manifest {

namespace {

const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// `folder` and a name in it ("C:\" keeps its one separator).
std::u16string joined(const std::u16string& folder, const std::u16string& name) {
  return !folder.empty() && folder.back() == u'\\' ? folder + name : folder + u'\\' + name;
}

// The verbatim form of a manifest spelling (\\?\C:\..., \\?\UNC\...),
// so that long paths and names the Win32 layer would alter are reached as
// recorded; empty for a drive-relative one (C:x), which is relative to a
// current folder of the task that the runner does not know.
std::u16string verbatim_of(std::u16string_view path) {
  std::u16string verbatim;
  if (path.size() >= 4 && path.substr(0, 4) == u"\\\\?\\") {
    // A volume by its name (\\?\Volume{...}\x): the spelling is verbatim already.
    verbatim = path;
  } else if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
    verbatim = u"\\\\?\\UNC\\";
    verbatim.append(path.substr(2));
  } else if (path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/')) {
    verbatim = u"\\\\?\\";
    verbatim.append(path);
  } else if (path.size() > 8 && CompareStringOrdinal(wide(std::u16string(path.substr(0, 8))), 8, L"\\Device\\", 8,
                                                     TRUE) == CSTR_EQUAL) {
    // A volume by its device name (the manifest keeps the recorded spelling).
    verbatim = u"\\\\?\\GLOBALROOT";
    verbatim.append(path);
  } else {
    return {};
  }
  // The verbatim form takes no '/'.
  for (auto& c : verbatim)
    if (c == u'/') c = u'\\';
  return verbatim;
}

}  // namespace

PathState probe_path_state(std::u16string_view path) {
  const std::u16string verbatim = verbatim_of(path);
  if (verbatim.empty()) return PathState::Unknown;
  const DWORD attributes = GetFileAttributesW(wide(verbatim));
  if (attributes != INVALID_FILE_ATTRIBUTES)
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathState::Dir : PathState::File;
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:  // a name no file can have
      return PathState::Absent;
    default: return PathState::Unknown;
  }
}

namespace {

// From how many paths in one folder a listing of the folder answers for
// them, and how many entries per path it may read before it is given up (a
// query costs about as much as reading a few entries of a listing under
// Wine; a large folder of which few names are asked is not worth listing).
constexpr std::size_t LISTED_FROM = 8;
constexpr std::size_t ENTRIES_PER_PATH = 16;

// A name that a listing can answer for: plain ASCII, so that its case is
// folded as every file system folds it; no '~' (a short name, which a basic
// listing does not give); no ':' (a stream of a file); not "." or "..",
// nor ending in a dot or a space (which some layers drop from a name).
bool answerable_name(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u".." || name.back() == u'.' || name.back() == u' ') return false;
  for (const char16_t c : name)
    if (c >= 0x80 || c == u'~' || c == u':') return false;
  return true;
}

std::u16string ascii_folded(std::u16string_view name) {
  std::u16string out(name);
  for (auto& c : out)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return out;
}

// One folder's listing, by the folded names of its plain ASCII entries.
struct FolderListing {
  struct Name {
    std::u16string exact;
    DWORD attributes = 0;
    bool several = false;  // more than one entry folds to it (a case-sensitive folder)
  };
  std::unordered_map<std::u16string, Name> names;
  // An entry that may match an ASCII name in another case without being
  // ASCII itself (a dotless i or a long s, whose capitals are I and S): a
  // name missing from `names` is then asked by itself.
  bool other_names = false;
};

// The whole listing of `folder` (verbatim, ending in '\'), or nothing when
// it cannot be had whole within `limit` entries.
std::optional<FolderListing> list_folder(const std::u16string& folder, std::size_t limit) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileExW(wide(folder + u"*"), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  FolderListing listing;
  std::size_t entries = 0;
  bool whole = false;
  for (;;) {
    if (++entries > limit) break;
    const std::u16string_view name(reinterpret_cast<const char16_t*>(found.cFileName));
    bool ascii = true;
    for (const char16_t c : name) {
      ascii = ascii && c < 0x80;
      if (c == 0x0131 || c == 0x017F) listing.other_names = true;
    }
    if (ascii && name != u"." && name != u"..") {
      auto [it, fresh] = listing.names.try_emplace(ascii_folded(name));
      if (fresh) it->second = {std::u16string(name), found.dwFileAttributes, false};
      else it->second.several = true;
    }
    if (!FindNextFileW(h, &found)) {
      whole = GetLastError() == ERROR_NO_MORE_FILES;
      break;
    }
  }
  FindClose(h);
  if (!whole) return std::nullopt;
  return listing;
}

}  // namespace

void probe_path_states(std::span<const std::u16string_view> paths, std::span<PathState> states) {
  // The paths that a listing may answer for, by their folder's verbatim
  // form. A name is the same in the spelling and in the verbatim form.
  struct Asked {
    std::size_t at;
    std::u16string_view name;  // in paths[at]
  };
  std::unordered_map<std::u16string, std::vector<Asked>> by_folder;
  std::vector<std::size_t> alone;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::u16string v = verbatim_of(paths[i]);
    const std::size_t slash = v.rfind(u'\\');
    const std::size_t name_size = slash == std::u16string::npos ? 0 : v.size() - slash - 1;
    const std::u16string_view name = paths[i].substr(paths[i].size() - std::min(name_size, paths[i].size()));
    if (slash == std::u16string::npos || name.size() != name_size || !answerable_name(name)) {
      alone.push_back(i);
      continue;
    }
    v.resize(slash + 1);
    by_folder[std::move(v)].push_back({i, name});
  }
  for (auto& [folder, asked] : by_folder) {
    std::optional<FolderListing> listing;
    if (asked.size() >= LISTED_FROM) listing = list_folder(folder, ENTRIES_PER_PATH * asked.size());
    for (const Asked& a : asked) {
      if (!listing) {
        alone.push_back(a.at);
        continue;
      }
      const auto it = listing->names.find(ascii_folded(a.name));
      if (it == listing->names.end()) {
        if (listing->other_names) alone.push_back(a.at);
        else states[a.at] = PathState::Absent;
      } else if (it->second.several || it->second.exact != a.name) {
        // Found only in another case: whether the folder tells case apart
        // is the system's to say.
        alone.push_back(a.at);
      } else {
        states[a.at] = (it->second.attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathState::Dir : PathState::File;
      }
    }
  }
  for (const std::size_t i : alone) states[i] = probe_path_state(paths[i]);
}

void walk_tree(std::u16string_view dir, const std::function<void(std::u16string_view, PathState)>& each) {
  const std::u16string root = verbatim_of(dir);
  if (root.empty()) return;
  // Folders still to list: the verbatim form, and the spelling handed on.
  std::vector<std::pair<std::u16string, std::u16string>> pending = {{root, std::u16string(dir)}};
  while (!pending.empty()) {
    auto [verbatim, spelling] = std::move(pending.back());
    pending.pop_back();
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileExW(wide(joined(verbatim, u"*")), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) continue;
    do {
      const std::u16string name(reinterpret_cast<const char16_t*>(found.cFileName));
      if (name == u"." || name == u"..") continue;
      const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      const std::u16string path = joined(spelling, name);
      each(path, folder ? PathState::Dir : PathState::File);
      // A link to a folder is listed, not followed: what it leads to did not
      // move with it.
      if (folder && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        pending.emplace_back(joined(verbatim, name), path);
    } while (FindNextFileW(h, &found));
    FindClose(h);
  }
}

std::vector<VolumeDrive> volume_drives() {
  std::vector<VolumeDrive> out;
  const DWORD drives = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(drives & (1u << i))) continue;
    const std::u16string drive = {char16_t(u'A' + i), u':'};
    // The first name is the one the drive leads to; it must be a volume by
    // itself (\Device\HarddiskVolume3), not a folder under one.
    wchar_t target[1024];
    if (QueryDosDeviceW(wide(drive), target, 1024) != 0) {
      const std::u16string device(reinterpret_cast<const char16_t*>(target));
      if (device.size() > 8 && device.compare(0, 8, u"\\Device\\") == 0 && device.find(u'\\', 8) == std::u16string::npos)
        out.push_back({device, drive});
    }
    const std::u16string root = drive + u"\\";
    wchar_t volume[64];
    if (GetVolumeNameForVolumeMountPointW(wide(root), volume, 64))
      out.push_back({std::u16string(reinterpret_cast<const char16_t*>(volume)), drive});
  }
  return out;
}

std::variant<ManifestFile, std::string> ManifestFile::create(std::u16string_view path) {
  auto file = OutputFile::create(path, "manifest");
  if (auto* error = std::get_if<std::string>(&file)) return *error;
  return ManifestFile(std::get<OutputFile>(std::move(file)));
}

std::optional<std::string> ManifestFile::commit(std::string_view json) {
  if (file_.committed()) return std::string("the manifest was already written");
  std::fwrite(json.data(), 1, json.size(), file_.stream());
  return file_.commit();
}

}  // namespace quarn::runner::manifest
