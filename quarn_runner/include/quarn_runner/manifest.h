// The dependency manifest of a task: what it read, wrote, listed and asked
// for, reduced from the channel's records and the runner pipe's requests into
// one JSON document that a cache can check (docs/manifest.md has the schema).
//
// The reduction is portable: the state of each path after the run (file,
// folder, missing) comes from a probe that the caller passes in, which on
// Windows is manifest_windows.h's probe_path_state.
//
// Use: a Reduction with the settings, add_channel (or add per record) once the
// task's processes have ended, then finish with the pipe's declarations and
// the exit code, and to_json.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_runner/processes.h"
#include "quarn_shared/ipc/channel_reader.h"

namespace quarn::runner::manifest {

inline constexpr int MANIFEST_VERSION = 1;

// A path's state after the run. Unknown: the probe itself failed (access
// denied on the way, say), so the path exists or not for all we know.
enum class PathState : std::uint8_t { File, Dir, Absent, Unknown };

// The state of `path`, given in the manifest's spelling (a drive path such as
// C:\w\a.txt, or \\server\share\x; no namespace prefix).
using StateProbe = std::function<PathState(std::u16string_view path)>;
// The states of many paths at once (states[i] for paths[i], each path given
// once, in key order), so that a probe may answer for the paths of one folder
// from one listing of it rather than one query per path.
using StatesProbe = std::function<void(std::span<const std::u16string_view> paths, std::span<PathState> states)>;

// One environment request of the task on the runner pipe: a variable by
// name, or the variables a query selected, with the names it gave back.
// Values never reach the manifest: they may be secrets.
struct EnvRequest {
  enum class Kind : std::uint8_t { Name, Text, Prefix };
  Kind kind = Kind::Name;
  std::u16string text;                 // the name, or the query
  bool tracked = false;
  std::vector<std::u16string> names;   // Text/Prefix: the names the reply held
};

// What the task told the runner on its pipe.
struct Declarations {
  std::vector<std::u16string> ignored_inputs;   // absolute paths, as sent
  std::vector<std::u16string> ignored_outputs;
  std::vector<EnvRequest> env;
};

// A volume by the name that the object manager gives it
// (\Device\HarddiskVolume3) or by its volume name (\\?\Volume{...}), and
// the drive it is mounted on ("C:").
struct VolumeDrive {
  std::u16string volume;
  std::u16string drive;
};

// Other spellings of one file that the system knows of, after the run. A
// path spelled through any of them becomes one entry, in its drive form with
// long names. Windows: manifest_windows.h's system_aliases.
struct Aliases {
  std::vector<VolumeDrive> volumes;
  // The path with each of its components that may be an 8.3 short name and
  // exists replaced by its long name (as far as the path exists); the path
  // itself when nothing is known. Called once per distinct spelling that
  // may hold a short name. May be empty: no expansion.
  std::function<std::u16string(std::u16string_view path)> long_names;
  // Where `volumes` is empty: asked for them once, the first time a spelling
  // may be rooted in a volume by another name (\Device\..., \\?\Volume{...}).
  // Finding them queries every drive (2 to 3 ms under Wine), which the
  // records of most tasks never need. May be empty.
  std::function<std::vector<VolumeDrive>()> find_volumes;
};

// Calls each(path, state) for every file and folder under `dir` (a
// manifest spelling) after the run, at any depth; links are not followed.
using TreeWalk = std::function<void(std::u16string_view dir,
                                    const std::function<void(std::u16string_view path, PathState state)>& each)>;

struct Settings {
  // Folders folded away with everything below them (--exclude), absolute.
  std::vector<std::u16string> exclude;
  // Paths that never appear themselves: the channel file, the tracing DLLs.
  std::vector<std::u16string> hidden;
  Aliases aliases = {};
  // What a folder renamed onto a path holds after the run: it came with the
  // folder and has no records of its own. Windows: manifest_windows.h's
  // walk_tree. May be empty: such contents are then not listed.
  TreeWalk walk_tree = {};
};

// Why a manifest may miss accesses. A cache must not trust an incomplete one.
enum class Gap : std::uint8_t {
  Overflow,     // the channel overflowed: records were lost
  Unpublished,  // slots claimed and never completed (a process died recording)
  Damaged,      // entries that do not form records
  Terminated,   // processes of the task had to be killed
  // Only with the process table (its section says which process did what;
  // these say where it cannot):
  ProcessUnwritten,   // processes whose entry was claimed and never completed
  UnownedRecords,     // records whose slot names no process
  ProcessTableFull,   // processes that found the table full (no entry)
};
struct GapReport {
  Gap gap;
  std::uint64_t count = 0;  // slots or processes; 0 where it is not known
};

struct Entry {
  std::u16string path;
  PathState state = PathState::Unknown;
  // Inputs only: after reading the path the task wrote it, renamed it away,
  // deleted it, or did so to a folder above it. Its state after the run is
  // then not what the task read.
  bool changed_by_task = false;
};
struct EnvName {
  std::u16string name;
  bool tracked = false;
};
struct EnvQuery {
  EnvRequest::Kind kind = EnvRequest::Kind::Text;  // Text or Prefix
  std::u16string query;
  bool tracked = false;
};

// With the process table: each process with what it did to the manifest's
// lists, and for each input the processes that read it.
struct ProcessUse {
  std::uint32_t process = 0;  // its place in the table (ProcessTable::processes)
  std::uint32_t pid = 0;
  std::uint32_t parent = NO_PROCESS;
  std::uint32_t bits = 0;
  std::u16string image;
  std::u16string command_line;
  std::optional<std::uint32_t> exit_code;
  std::uint64_t inputs = 0;   // entries of `inputs` it read
  std::uint64_t outputs = 0;  // entries of `outputs` it wrote
};
struct InputReaders {
  std::u16string path;                  // as in `inputs`
  std::vector<std::uint32_t> processes; // ascending
};
struct ProcessSection {
  std::vector<ProcessUse> processes;  // in table order
  std::vector<InputReaders> inputs;   // one per entry of `inputs`, in its order
};

// The manifest as values; every list sorted by its folded key, each path once.
struct Manifest {
  bool complete = true;
  std::vector<GapReport> gaps;
  std::uint32_t exit_code = 0;
  std::vector<std::u16string> excluded;  // the prefixes applied
  std::vector<Entry> inputs;             // File, Dir, Absent (or Unknown)
  std::vector<Entry> outputs;            // File, Dir, Absent = deleted (or Unknown)
  std::vector<std::u16string> listed;
  std::vector<EnvName> env;
  std::vector<EnvQuery> env_queries;
  std::vector<std::u16string> ignored_inputs;   // the declarations
  std::vector<std::u16string> ignored_outputs;
  // Only when the process table was asked for.
  std::optional<ProcessSection> processes;
};

// What add_channel hands on of each record it folds in: the slot, its path
// as units, the process that made it (NO_PROCESS when not known), and the
// spelling of the manifest's entry that the record went to (its one spelling,
// as the manifest lists it), empty where the manifest has no entry for it (no
// file-system path, hidden or excluded). The views hold only during the call.
using RecordVisit = std::function<void(const ChannelSlot& slot, std::u16string_view path, std::uint32_t process,
                                       std::u16string_view spelling)>;

// Folds records into one entry per path as they come, in slot order (the
// first spelling seen is the one kept). Not thread-safe; the records of one
// channel are added by one thread.
class Reduction {
 public:
  explicit Reduction(const Settings& settings);
  ~Reduction();
  Reduction(Reduction&&) noexcept;
  Reduction& operator=(Reduction&&) noexcept;

  // One record: its mode byte (quarn::AccessMode) and path. A byte that is no
  // mode (is_access_mode) is not a record and is ignored.
  void add(std::uint8_t mode, std::u16string_view path);
  // The same with the path as the channel holds it (UTF-16LE bytes, maybe
  // unaligned).
  void add(std::uint8_t mode, std::span<const std::byte> path_le);
  // The same for a record made by `process` (a place in the process table
  // given to add_channel, or NO_PROCESS).
  void add(std::uint8_t mode, std::u16string_view path, std::uint32_t process);

  // Every record of the channel, and its gaps (overflow, unpublished and
  // damaged slots); each record is also handed to `visit` when one is given
  // (the report counts them in the same walk). Returns the channel's tally.
  ChannelTally add_channel(const ChannelReader& reader, const RecordVisit& visit = {});
  // With the task's process table: each record with its process, the
  // table's losses as gaps, and a processes section in the manifest.
  ChannelTally add_channel(const ChannelReader& reader, const ProcessTable& processes,
                           const RecordVisit& visit = {});

  void add_gap(Gap gap, std::uint64_t count = 0);

  // Distinct paths seen so far (hidden and excluded ones included).
  std::size_t distinct_paths() const;

  // The manifest, with every input and output probed once: all of them in
  // one call of a StatesProbe, or one call of a StateProbe each; without a
  // probe every state is Unknown.
  Manifest finish(const Declarations& declarations, const StatesProbe& probe, std::uint32_t exit_code) const;
  Manifest finish(const Declarations& declarations, const StateProbe& probe, std::uint32_t exit_code) const;
  Manifest finish(const Declarations& declarations, std::nullptr_t, std::uint32_t exit_code) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The manifest as one JSON document (UTF-8, ending in a newline). Paths are
// lossless: a unit that is not part of a valid surrogate pair is a \uXXXX
// escape.
std::string to_json(const Manifest& manifest);

// The JSON names of states and gaps ("file", "dir", "absent"/"deleted",
// "unknown"; "overflow", ...).
std::string_view input_state_name(PathState state);
std::string_view output_state_name(PathState state);
std::string_view gap_name(Gap gap);

}  // namespace quarn::runner::manifest
