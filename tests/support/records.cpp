/*
 * Converts paths, records and raw bytes into forms that tests can compare and print. The
 * conversions work unit by unit, except `utf8`, which decodes surrogate pairs.
 */
#include "support/records.h"

#include "lum_ipc_str/utf.h"

namespace quarn::test_support {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `Record`.
void PrintTo(const Record& r, std::ostream* os) {
  *os << access_mode_name(static_cast<std::uint8_t>(r.mode)) << " " << utf8(r.path);
}

std::u16string u16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }
std::wstring wide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }
std::string utf8(std::u16string_view s) { return lum_ipc_str::utf16_to_utf8_lossy(s); }

std::string narrow(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? char(c) : '?';
  return out;
}

std::string escaped(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) out += char(c);
    else out += "\\u" + std::to_string(unsigned(c));
  }
  return out;
}

std::string hex(std::span<const std::byte> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::byte b : bytes) {
    // High half first: 0xA7 gives `a7`.
    out += digits[std::to_integer<unsigned>(b) >> 4];
    out += digits[std::to_integer<unsigned>(b) & 15];
  }
  return out;
}

std::string hex(std::span<const unsigned char> bytes) { return hex(std::as_bytes(bytes)); }

}  // namespace quarn::test_support
