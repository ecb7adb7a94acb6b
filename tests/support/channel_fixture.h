// Test support: a real channel file for in-process tests, made and mapped
// as the runner and process attach do, with the writer for it, and read back
// record by record.
#pragma once

#include <windows.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "quarn_shared/ipc/channel.h"
#include "support/records.h"

namespace quarn::test_support {

class TestChannel {
 public:
  // Creates `path` with a data area of `data_bytes` and maps it; writer()
  // appends to it.
  void create(const std::wstring& path, std::uint64_t data_bytes);
  // Touches the first `data_bytes` of the data area and the index entries of
  // `records` slots, so that a measurement sees the append, not page faults.
  void prefault(std::uint64_t data_bytes, std::uint64_t records);
  const ChannelWriter& writer() const { return writer_; }
  // The number of slots claimed so far.
  std::uint64_t mark() const;
  // Whether OVERFLOW_FLAG is set: the count of claimed slots is then lost.
  bool overflowed() const;
  // Puts the count back to `mark` after a test that set the flag on purpose,
  // so that the process's later tests record again.
  void clear_overflow(std::uint64_t mark);
  // The published records of the slots from `mark` on, in slot order; none
  // once the channel has overflowed.
  std::vector<Record> since(std::uint64_t mark) const;
  // Slots from `mark` on that were claimed but never published.
  std::uint64_t unpublished_since(std::uint64_t mark) const;

 private:
  std::byte* region_ = nullptr;
  ChannelWriter writer_;
};

// The process's one test channel.
TestChannel& channel();

}  // namespace quarn::test_support
