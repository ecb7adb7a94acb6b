// A real channel file for the in-process tests: made, mapped and handed to
// the hooks as process attach does, and read back record by record.
#pragma once

#include <windows.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "quarn_shared/access_record.h"

namespace quarn::test {

struct Record {
  AccessMode mode;
  std::u16string path;
  bool operator==(const Record&) const = default;
};
void PrintTo(const Record& r, std::ostream* os);
std::string narrow(std::u16string_view s);
std::u16string u16(const std::wstring& s);

class TestChannel {
 public:
  // Creates `path` with a data area of `data_bytes`, maps it and makes it the
  // process's writer.
  void create(const std::wstring& path, std::uint64_t data_bytes);
  // Touches the first `data_bytes` of the data area and the index entries of
  // `records` slots, so that a measurement sees the append, not page faults.
  void prefault(std::uint64_t data_bytes, std::uint64_t records);
  // The number of slots claimed so far.
  std::uint64_t mark() const;
  // The published records of the slots from `mark` on, in slot order.
  std::vector<Record> since(std::uint64_t mark) const;
  // Slots from `mark` on that were claimed but never published.
  std::uint64_t unpublished_since(std::uint64_t mark) const;

 private:
  std::byte* region_ = nullptr;
};

TestChannel& channel();

}  // namespace quarn::test
