// Opening the task's process table (quarn_shared/ipc/process_table.h) in a
// traced process, the way the channel is opened: the file's mapping kept
// open and reached through windows, so that a 32-bit process never needs a
// view of the whole file and each process maps only the window of the
// header and its entry, and those of the owner entries its slots reach.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarn_shared/ipc/windowed_channel.h"

namespace quarn {

// The windows of the table file named by `path` (`bytes` raw UTF-16LE bytes,
// no terminator), with window 0 mapped; null when the file cannot be opened
// or mapped or is too short for a header. Nothing ends the process: a
// process without its table is a loss the runner's reader reports (its
// records have no owner).
ChannelWindows* open_process_table_windows(const std::byte* path, std::uint64_t bytes);

}  // namespace quarn
