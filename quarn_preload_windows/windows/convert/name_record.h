// Writing one record into the channel, over a reader (unit_reader.h): every
// store into the channel's memory, the record's header, its path and its
// index entry, goes through the reader. The hooks use the guarded reader, so
// a fault on the caller's name leaves the claimed slot unpublished (no access
// to record: the system rejects such a call) while a fault on the channel's
// own memory loses a record and sets the overflow flag; neither crashes.
//
// A stand-alone name is read straight from the caller's buffer into the
// record's claimed space: no copy of our own, no system call, no heap.
#pragma once

#include <cstddef>

#include "quarn_shared/ipc/channel.h"
#include "windows/convert/object_name.h"
#include "windows/convert/trim_wildcard.h"

namespace quarn {

// What the reader's copy result means for the record.
constexpr FillResult fill_result(std::size_t copied) {
  if (copied == 0) return FillResult::Written;
  return copied == UNREADABLE ? FillResult::SourceUnreadable : FillResult::ChannelFault;
}

// The record for `count` units at `units`: the header from our own stack,
// then the path, both through the reader's copy.
template <class Units>
FillResult put_record(std::byte* dst, AccessMode mode, const char16_t* units, std::size_t count) {
  std::byte head[RECORD_HEADER_SIZE];
  encode_record_header(head, mode, count);
  if (const FillResult r = fill_result(Units::copy(dst, head, sizeof head)); r != FillResult::Written) return r;
  return fill_result(Units::copy(dst + RECORD_PATH_OFFSET, units, 2 * count));
}

// Appends the record of `count` units as they are (no trimming).
template <class Units>
void append_units(const ChannelWriter& writer, AccessMode mode, const char16_t* units, std::size_t count) {
  writer.append(
      record_size(count), [&](std::byte* dst) { return put_record<Units>(dst, mode, units, count); },
      [](std::uint64_t* entry_address, std::uint64_t entry) { return Units::publish(entry_address, entry); });
}

// Appends a name after trim_wildcard; nothing when the name cannot be read.
template <class Units>
void append_name_units(const ChannelWriter& writer, AccessMode mode, const char16_t* units, std::size_t count) {
  const auto t = trim_wildcard_units<Units>(units, count, mode);
  if (!t) return;
  append_units<Units>(writer, t->mode, units, t->units);
}

// The same for a name whose scan_object_name is known: the hooks' common
// path, one pass over the caller's name before it is copied.
template <class Units>
void append_scanned_name(const ChannelWriter& writer, AccessMode mode, const char16_t* units, NameScan scan) {
  const auto t = trim_wildcard_at<Units>(units, scan.units, scan.star, mode);
  if (!t) return;
  append_units<Units>(writer, t->mode, units, t->units);
}

}  // namespace quarn
