// The reference runner's command line, decided over plain strings so that it
// is tested natively. The Windows layer turns the result into effects.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quarn_runner/quarn_runner.h"
#include "quarn_shared/ipc/channel_file.h"

namespace quarn::run {

// Exit codes of the runner's own failures (the task's code otherwise), as a
// command that runs another one gives them (env, timeout): a bad command line
// is a failure of the runner like any other, on 125, so that no code that
// tools such as make and grep use for their own results (2) stands for it.
inline constexpr int EXIT_USAGE = 125;
inline constexpr int EXIT_RUNNER_FAILED = 125;
inline constexpr int EXIT_CANNOT_START = 126;
inline constexpr int EXIT_NOT_FOUND = 127;
inline constexpr int EXIT_INTERRUPTED = 130;

// The library's default and limit (about 49 days), in whole seconds.
inline constexpr std::uint32_t DEFAULT_GRACE_SECONDS = QUARN_GRACE_DEFAULT_MS / 1000;
inline constexpr std::uint32_t MAX_GRACE_SECONDS = QUARN_GRACE_MAX_MS / 1000;
static_assert(MAX_GRACE_SECONDS == 4294966);

struct RunOptions {
  bool json = false;
  // --follow: each record listed as soon as it is published, while the task
  // runs (the listing's lines are the same), then the summary.
  bool follow = false;
  // --no-trace: the same run (job, pipe, --env, waits, exit code) without the
  // DLL and without a channel, to compare against.
  bool trace = true;
  // Set: the channel file to create and keep. Unset: a temporary one, removed
  // after the records are printed.
  std::optional<std::u16string> channel;
  std::uint64_t channel_size = quarn::DEFAULT_CHANNEL_SIZE;
  // --env NAME=VALUE, in order: set in the task's environment (a later one
  // replaces an earlier one of the same name) and served on the runner pipe.
  std::vector<std::pair<std::u16string, std::u16string>> env;
  // -o/--output FILE (also -oFILE): the listing goes to FILE instead of
  // standard output, which the program keeps for itself. "-" is standard
  // output, the default.
  std::optional<std::u16string> output;
  // --ipc-log FILE: every request on the runner pipe as a JSON line.
  std::optional<std::u16string> ipc_log;
  // --phase-times FILE: quarn_run and every traced process of the task
  // append how long the steps of their start took to FILE.
  std::optional<std::u16string> phase_times;
  // --processes: the task's process table is made and read: each record's
  // process, the tree, the manifest's processes section.
  bool processes = false;
  // --manifest FILE: the task's dependency manifest (JSON) goes to FILE.
  std::optional<std::u16string> manifest;
  // --report FILE: the task's report page (one self-contained HTML file)
  // goes to FILE.
  std::optional<std::u16string> report;
  // --exclude PREFIX, in order: folders folded away from the manifest (and
  // the report).
  std::vector<std::u16string> exclude;
  // --grace SECONDS: how long the rest of the tree may run on once the root
  // process has ended, before it is terminated. Unset ("forever"): no limit.
  std::optional<std::uint32_t> grace_seconds = DEFAULT_GRACE_SECONDS;
  // PROGRAM and its arguments, passed on as they are.
  std::vector<std::u16string> command;
};

struct ShowHelp {};
struct ShowVersion {};

struct UsageError {
  std::string message;  // UTF-8, without the "quarn_run: " prefix
};

using ParseResult = std::variant<RunOptions, ShowHelp, ShowVersion, UsageError>;

// args excludes the runner's own name. Options come first; "--" or the first
// argument that is not an option starts the command.
ParseResult parse_run_options(const std::vector<std::u16string>& args);

// What tells two names of files apart, in any spelling: `key`, the name as
// the system resolves it (on Windows the full path, verbatim prefix gone,
// short names expanded, case folded as the file system folds it), and, for a
// file that exists, `id`, the file itself (volume and file index: a hard
// link or another drive letter for the same folder meets there). A device
// (NUL, CON) is no file: any number of options may name it.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};
struct FileIdentity {
  std::u16string key;
  std::optional<FileId> id;
  bool device = false;
};
bool same_file(const FileIdentity& a, const FileIdentity& b);

// A file an option must not write over, and what it is to the task, as a
// message names it: "the program", "the argument", "the tracing DLL".
struct GuardedFile {
  std::string what;
  std::u16string given;
  FileIdentity identity;
};

// The options that name a file the runner writes: -o, --channel, --ipc-log,
// --manifest, --report, with the identity of each.
struct OutputName {
  const char* option;
  std::u16string given;
  FileIdentity identity;
};
std::vector<OutputName> output_names(const RunOptions& options,
                                     const std::function<FileIdentity(const std::u16string&)>& identify);

// An output that names another output (-o X --channel X would truncate the
// channel under the running task) or a guarded file (-o v.exe -- v.exe would
// destroy the program before it starts): a usage error, decided before
// anything is created or truncated.
std::optional<UsageError> output_clash(const std::vector<OutputName>& outputs,
                                       const std::vector<GuardedFile>& guarded);

extern const char USAGE[];
// The line after a usage error's message, instead of the whole usage.
extern const char TRY_HELP[];

}  // namespace quarn::run
