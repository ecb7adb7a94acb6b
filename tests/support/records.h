// Test support: access records as tests compare them, and the UTF-16 helpers
// with which tests spell paths.
#pragma once

#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "quarn_shared/access_record.h"

namespace quarn::test_support {

struct Record {
  AccessMode mode;
  std::u16string path;
  bool operator==(const Record&) const = default;
};
// "Write C:\x", for the test framework's messages.
void PrintTo(const Record& r, std::ostream* os);

// Tests spell paths as wide strings; on Windows a wchar_t is one UTF-16 unit.
std::u16string u16(const std::wstring& s);
std::wstring wide(const std::u16string& s);
// UTF-8, an unpaired surrogate as U+FFFD.
std::string utf8(std::u16string_view s);
// ASCII, every other unit as '?'.
std::string narrow(std::u16string_view s);
// ASCII, every other unit as \u and its number in decimal (nothing is lost).
std::string escaped(std::u16string_view s);
// Bytes as lower-case hex digits, two a byte (as quarn_probe prints a payload).
std::string hex(std::span<const std::byte> bytes);
std::string hex(std::span<const unsigned char> bytes);

}  // namespace quarn::test_support
