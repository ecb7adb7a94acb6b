// The manifest's Windows edge: the state of a path after the run, and the
// manifest file, made before the task starts and kept only once it is whole.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn_runner/manifest.h"
#include "quarn_runner/windows/output_file.h"

namespace quarn::runner::manifest {

// GetFileAttributesW on the path's verbatim form (\\?\C:\..., \\?\UNC\...),
// so that long paths and names the Win32 layer would alter are probed as
// recorded. Not found (file, folder or drive): Absent; any other failure:
// Unknown.
PathState probe_path_state(std::u16string_view path);

// The same for many paths at once (a StatesProbe): where many of them lie in
// one folder, they are answered from one listing of it, where a name of
// plain ASCII (no short name, no stream, no dot or space at its end) is
// exactly as the folder lists it or missing from it; every other path is
// probed by itself.
void probe_path_states(std::span<const std::u16string_view> paths, std::span<PathState> states);

// Every file and folder under `dir` (a manifest spelling), spelled under
// it, through verbatim names at any length; links to folders (reparse
// points) are listed, not followed. Nothing when `dir` cannot be listed.
void walk_tree(std::u16string_view dir, const std::function<void(std::u16string_view path, PathState state)>& each);

// The volumes that have a drive letter, each by its device name
// (\Device\HarddiskVolume3, QueryDosDeviceW) and by its volume name
// (\\?\Volume{...}\), with the drive. A drive that names a folder (subst)
// or a network share is left out: its device name is no volume's.
std::vector<VolumeDrive> volume_drives();

// The file a manifest goes to: an OutputFile (windows/output_file.h),
// created (an earlier one replaced) when the runner starts, so that a place
// that cannot be written fails before the task runs, and kept only once the
// whole document is in it: a failed start, a runner that fails later or is
// killed leaves no manifest, and never an old one that looks valid.
class ManifestFile {
 public:
  // The error text names the file and ends in " (os error N)".
  static std::variant<ManifestFile, std::string> create(std::u16string_view path);

  // Writes the document and keeps the file; an error text when either fails
  // (the file is then deleted).
  std::optional<std::string> commit(std::string_view json);

 private:
  explicit ManifestFile(OutputFile file) : file_(std::move(file)) {}
  OutputFile file_;
};

}  // namespace quarn::runner::manifest
