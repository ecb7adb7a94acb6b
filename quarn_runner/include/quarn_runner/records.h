// A channel file's records as the runner reads them: the file mapped and a
// reader over it, made in one place so that every reader (quarn_run,
// quarn_dump, the manifest, the C interface's records) fails with the same
// words for a file that cannot be read or is no channel.
#pragma once

#include <cstdint>
#include <optional>
#include <filesystem>
#include <functional>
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
// The same over a mapping of the channel at `path` made already (or the
// error of making it).
std::variant<ChannelRecords, ApiError> read_channel_records(std::variant<quarn::MappedFile, quarn::FileError> mapped,
                                                            const std::filesystem::path& path);

// Follows a channel while the task's processes write into it: each poll
// hands on the slots that can be told since the last one, in slot order,
// without waiting for the tree. It only reads (the header's words and the
// index entries, each in one load with acquire order, then the records they
// point to): a writer never waits for it and does nothing more for it.
//
// Ordering: slots are visited once each, in slot order, as a reader after
// the task visits them (ChannelReader::walk), so that a follow prints the
// same lines as a listing made after the tree ended. A slot claimed but not
// yet published is neither skipped nor read early: the poll stops before it,
// and later slots wait behind it, until it is published (its record is then
// handed on) or the tree has ended (it is then unpublished: its writer
// stopped between claim and publication). A published entry never changes,
// so a record handed on is final. After an overflow the count of claimed
// slots is lost: zero slots are then passed over only once the tree has
// ended, as the reader after the task does.
class ChannelFollower {
 public:
  explicit ChannelFollower(ChannelRecords records) : records_(std::move(records)) {}

  // Visits the slots that can be told now, from where the last poll stopped
  // (records and damaged entries; with tree_ended also unpublished slots).
  // tree_ended: every process that wrote into the channel has ended, so the
  // slots left are walked to the end and the follower is finished. False
  // when the header could not be read (an in-page error: the next poll tries
  // again; a poll with tree_ended then finishes with what was read).
  // max_records: the poll stops after handing on that many records (the
  // rest come with the next poll; it finishes only once all are visited).
  bool poll(bool tree_ended, const std::function<void(const quarn::ChannelSlot&)>& visit,
            std::uint64_t max_records = UINT64_MAX);

  // The counts so far: records and damaged entries visited, the overflow
  // flag as last read; claimed and unpublished once finished (as the
  // reader's walk gives them after the task).
  const quarn::ChannelTally& tally() const { return tally_; }
  // The tree has ended and every slot has been visited.
  bool finished() const { return finished_; }
  // The next slot to visit.
  std::uint64_t next_slot() const { return next_; }
  // The mapping and reader it follows (once finished, a reader after the
  // task: the manifest reads the channel through it).
  ChannelRecords& records() { return records_; }

 private:
  ChannelRecords records_;
  quarn::ChannelTally tally_;
  std::uint64_t next_ = 0;
  bool finished_ = false;
};

}  // namespace quarn::runner
