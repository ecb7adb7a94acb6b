// The C interface's record reading: a walk over the channel's slots through
// the shared reader, one record at a time, converted as it is handed out.
#include <mutex>

#include "quarn_runner/channel.h"
#include "quarn_runner/records.h"
#include "handles.h"
#include "lum_ipc_str/utf.h"
#include "quarn_shared/access_record.h"
#include "quarn_shared/ipc/channel_file.h"
#include "text.h"

namespace quarn::runner {
namespace {

// A record's mode byte is handed out as it is: the C header's QUARN_MODE_*
// must be quarn::AccessMode value for value, and a mode added to the records
// without its C name stops the build here.
using quarn::AccessMode;
static_assert(QUARN_MODE_READ == int(AccessMode::Read) && QUARN_MODE_WRITE == int(AccessMode::Write) &&
              QUARN_MODE_READ_WRITE == int(AccessMode::ReadWrite) && QUARN_MODE_READ_DIR == int(AccessMode::ReadDir) &&
              QUARN_MODE_RENAME_TARGET == int(AccessMode::RenameTarget) &&
              QUARN_MODE_CREATE_DIR == int(AccessMode::CreateDir));
static_assert(QUARN_MODE_CREATE_DIR + 1 == quarn::ACCESS_MODE_COUNT, "every access mode needs its QUARN_MODE_* name");

struct Records {
  std::shared_ptr<Channel> channel;  // keeps a temporary channel's file
  // Declared before the reader, so it is destroyed after it: the reader works over this mapping's
  // bytes.
  quarn::MappedFile file;
  quarn::ChannelReader reader;
  std::mutex mutex;
  // The first slot not yet looked at. It only grows, so a handle walks its channel once.
  std::uint64_t next_slot = 0;
  // The record last handed out; its strings stay until the next call.
  std::string path;
  std::u16string units;
  // Filled by the first summary request and reused by later ones.
  std::optional<quarn::ChannelTally> tally;
};

}  // namespace
}  // namespace quarn::runner

using namespace quarn::runner;

extern "C" {

quarn_status quarn_records_open(quarn_channel* channel, quarn_records** records, quarn_error* error) {
  static const char fn[] = "quarn_records_open";
  return api_call(error, fn, [&]() -> Outcome {
    if (records == nullptr) return no_place(fn, "handle");
    *records = nullptr;
    std::shared_ptr<Channel> object;
    if (auto bad = lookup(HandleKind::Channel, channel, fn, object)) return bad;
    auto read = read_channel_records(*object);
    if (auto* e = std::get_if<ApiError>(&read)) return *e;
    auto& got = std::get<ChannelRecords>(read);
    auto r = std::make_shared<Records>();
    r->channel = std::move(object);
    r->file = std::move(got.file);
    r->reader = std::move(got.reader);
    *records = to_handle<quarn_records>(HandleKind::Records, std::move(r));
    return std::nullopt;
  });
}

quarn_status quarn_records_next(quarn_records* records, quarn_record* record, int32_t* has_record,
                                quarn_error* error) {
  static const char fn[] = "quarn_records_next";
  return api_call(error, fn, [&]() -> Outcome {
    if (record == nullptr || has_record == nullptr) return no_place(fn, "record");
    *has_record = 0;
    std::shared_ptr<Records> r;
    if (auto bad = lookup(HandleKind::Records, records, fn, r)) return bad;
    std::lock_guard lock(r->mutex);
    const std::uint64_t end = r->reader.slots_to_walk();
    while (r->next_slot < end) {
      // An unreadable stretch of the index is skipped whole (the summary
      // counts it as damaged).
      const quarn::ChannelSlot slot = r->reader.next(r->next_slot);
      r->next_slot = slot.last_slot + 1;
      if (slot.state != quarn::SlotState::Record) continue;
      r->units = slot.path();
      r->path = lum_ipc_str::utf16_to_utf8_lossy(r->units);
      record->slot = slot.slot;
      record->mode = slot.mode;
      record->path = r->path.c_str();
      record->path_size = r->path.size();
      record->path_units = reinterpret_cast<const uint16_t*>(r->units.data());
      record->path_unit_count = r->units.size();
      record->path_lossy = lum_ipc_str::is_well_formed_utf16(r->units) ? 0 : 1;
      *has_record = 1;
      return std::nullopt;
    }
    return std::nullopt;
  });
}

quarn_status quarn_records_summary_get(quarn_records* records, quarn_records_summary* summary, quarn_error* error) {
  static const char fn[] = "quarn_records_summary_get";
  return api_call(error, fn, [&]() -> Outcome {
    if (summary == nullptr) return no_place(fn, "summary");
    std::shared_ptr<Records> r;
    if (auto bad = lookup(HandleKind::Records, records, fn, r)) return bad;
    std::lock_guard lock(r->mutex);
    // This walk does not touch next_slot, so a summary may be asked for in the middle of reading.
    // The visitor is empty because only the tally is wanted.
    if (!r->tally) r->tally = r->reader.walk([](const quarn::ChannelSlot&) {});
    summary->records = r->tally->records;
    summary->damaged = r->tally->damaged;
    summary->overflowed = r->tally->overflow ? 1 : 0;
    // An absent count reaches the caller as 0.
    summary->unpublished = r->tally->unpublished.value_or(0);
    return std::nullopt;
  });
}

// A call that already holds the shared_ptr from its lookup keeps the Records alive until it
// returns.
quarn_status quarn_records_close(quarn_records* records, quarn_error* error) {
  static const char fn[] = "quarn_records_close";
  return api_call(error, fn, [&] { return close_handle<Records>(HandleKind::Records, records, fn); });
}

}  // extern "C"
