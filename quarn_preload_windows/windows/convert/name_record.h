// Appending a name that stands alone, read straight from the caller's buffer
// into the record's claimed space: no copy of our own, no system call, no heap.
// Over a reader (unit_reader.h): the hooks read a caller's memory guarded, so
// a name that turns out unreadable leaves its claimed slot unpublished.
#pragma once

#include <cstddef>

#include "quarn_shared/ipc/channel.h"
#include "windows/convert/trim_wildcard.h"

namespace quarn {

template <class Units>
void append_name_units(const ChannelWriter& writer, AccessMode mode, const char16_t* units, std::size_t count) {
  const auto t = trim_wildcard_units<Units>(units, count, mode);
  if (!t) return;
  writer.append(record_size(t->units), [&](std::byte* dst) {
    encode_record_header(dst, t->mode, t->units);
    return Units::copy(dst + RECORD_PATH_OFFSET, units, 2 * t->units) == 0;
  });
}

}  // namespace quarn
