// A channel file's records as the runner reads them: the file mapped and a
// reader over it, made in one place so that every reader (quarn_run,
// quarn_dump, the manifest, the C interface's records) fails with the same
// words for a file that cannot be read or is no channel.
#pragma once

#include <filesystem>
#include <variant>

#include "quarn_runner/error.h"
#include "quarn_shared/ipc/channel_file.h"
#include "quarn_shared/ipc/channel_reader.h"

namespace quarn::runner {

struct ChannelRecords {
  // The mapping the reader walks: keep the two together (the reader holds
  // no copy of the bytes).
  quarn::MappedFile file;
  quarn::ChannelReader reader;
};

// Maps the channel file at `path` and makes its reader. QUARN_ERR_CHANNEL
// with "cannot read the channel: <why>" when the file cannot be mapped (the
// reason names the file), or "cannot read the channel <path>: <why>" when it
// is no channel.
std::variant<ChannelRecords, ApiError> read_channel_records(const std::filesystem::path& path);

}  // namespace quarn::runner
