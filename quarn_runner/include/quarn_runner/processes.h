// A task's processes as the runner reads them from the process table
// (quarn_shared/ipc/process_table.h) after the task: each traced process with
// its facts, the tree they form, which process made each record of the
// channel, and what the table could not say.
//
// Use: read_process_table over the table file's bytes and the task's channel
// (and the exits the runner saw, which give the exit codes and the ends of
// processes killed without a word), then look a record's slot up in
// slot_owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "quarn_shared/ipc/channel_reader.h"

namespace quarn::runner {

inline constexpr std::uint32_t NO_PROCESS = 0xFFFFFFFF;

struct TracedProcess {
  std::uint32_t entry = 0;  // its entry in the table file
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  // Positions in ProcessTable::processes: the parent when it was traced too
  // (NO_PROCESS otherwise), and the children in the order they started.
  std::uint32_t parent = NO_PROCESS;
  std::vector<std::uint32_t> children;
  std::uint32_t bits = 0;  // 32 or 64
  std::u16string image;         // the image's path, as the process was started
  std::u16string command_line;
  bool image_cut = false;       // did not fit the table: empty
  bool command_line_cut = false;
  // FILETIME units (100 ns since 1601-01-01, UTC).
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;
  std::optional<std::uint32_t> exit_code;
};

// What the table could not say; any of it makes the table incomplete.
struct ProcessLosses {
  std::uint32_t unwritten = 0;   // entries claimed and never completed
  std::uint32_t no_entry = 0;    // processes that found the table full
  bool strings_cut = false;      // an image or command line did not fit
  std::uint64_t unowned_slots = 0;  // records whose slot names no traced process
  std::uint64_t damaged = 0;     // entries or owners that name what is not there
  // Parts of the file that could not be read (a page of the sparse file that
  // a full disk could not provide, an in-page error): entries whose process
  // is missing, or kept without its image path and command line; and slots
  // whose owner entry is lost (their records also count in unowned_slots).
  std::uint32_t unreadable_entries = 0;
  std::uint64_t unreadable_owners = 0;

  bool any() const {
    return unwritten || no_entry || strings_cut || unowned_slots || damaged || unreadable_entries ||
           unreadable_owners;
  }
};

struct ProcessTable {
  std::vector<TracedProcess> processes;  // the written entries, in the order they were claimed
  std::vector<std::uint32_t> roots;      // those whose parent is not in the table
  // For each slot of the channel that the reader walks: the position of the
  // process that claimed it, or NO_PROCESS.
  std::vector<std::uint32_t> slot_owner;
  ProcessLosses losses;

  std::uint32_t owner_of(std::uint64_t slot) const {
    return slot < slot_owner.size() ? slot_owner[std::size_t(slot)] : NO_PROCESS;
  }
};

// A process's end as the runner saw it (the job's messages, the process's
// handle): matched to the table by process id.
struct ProcessExit {
  std::uint32_t pid = 0;
  std::uint32_t exit_code = 0;
  std::uint64_t end = 0;  // FILETIME; 0 when not known
};

// Reads the table's bytes (the whole file) beside the channel it describes,
// through the guarded copy (quarn_shared/view_read.h) as the channel's reader
// does: a part that cannot be read is a loss, the rest is read. An error text
// when the bytes are no process table of this version or its header cannot
// be read.
std::variant<ProcessTable, std::string> read_process_table(std::span<const std::byte> table,
                                                           const quarn::ChannelReader& channel,
                                                           std::span<const ProcessExit> exits = {});
// The same over the table file at `path`; the error text names the file.
std::variant<ProcessTable, std::string> read_process_table_file(const std::filesystem::path& path,
                                                                const quarn::ChannelReader& channel,
                                                                std::span<const ProcessExit> exits = {});

}  // namespace quarn::runner
