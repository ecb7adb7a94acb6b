// Conversions between byte strings (UTF-8) and UTF-16 code-unit strings.
//
// Windows hands us UTF-16 that need not be well formed (unpaired surrogates
// are legal in file names and environment values), so every conversion here
// says what it does with them:
//   - the strict forms refuse ill-formed input (std::nullopt);
//   - the lossy forms put U+FFFD in place of each ill-formed piece;
//   - the code-point walk reports unpaired surrogates to the caller, which is
//     how a lossless printer (JSON \uXXXX escapes) is built.
// No function here allocates except to build its result, and none throws
// except std::bad_alloc from that result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lum_ipc_str {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

constexpr bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
constexpr bool is_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// One step of a UTF-16 walk: a code point and how many units it took. A unit
// that is a surrogate but not part of a valid pair comes back on its own with
// `unpaired` set and `code_point` equal to the unit.
struct Utf16Step {
  char32_t code_point;
  std::uint8_t units;  // 1 or 2
  bool unpaired;
};

// Decodes the code point starting at s[i]; i must be < s.size().
constexpr Utf16Step decode_utf16_at(std::u16string_view s, std::size_t i) {
  const char16_t u = s[i];
  if (is_high_surrogate(u) && i + 1 < s.size() && is_low_surrogate(s[i + 1])) {
    const char32_t cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00);
    return {cp, 2, false};
  }
  return {char32_t(u), 1, is_surrogate(u)};
}

// Calls f(const Utf16Step&) for every code point (or unpaired unit) in order.
template <class F>
constexpr void for_each_utf16_step(std::u16string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    const Utf16Step step = decode_utf16_at(s, i);
    f(step);
    i += step.units;
  }
}

// True when `s` has no unpaired surrogate.
bool is_well_formed_utf16(std::u16string_view s);
// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, <= U+10FFFF).
bool is_well_formed_utf8(std::string_view s);

// Strict: std::nullopt if the input is ill-formed.
std::optional<std::u16string> utf8_to_utf16(std::string_view s);
std::optional<std::string> utf16_to_utf8(std::u16string_view s);

// Lossy: each ill-formed piece becomes U+FFFD (for UTF-8 input, each maximal
// ill-formed subpart, as Unicode recommends).
std::u16string utf8_to_utf16_lossy(std::string_view s);
std::string utf16_to_utf8_lossy(std::u16string_view s);

// Appends the UTF-8 form of one code point (must be a scalar value or a
// surrogate; a surrogate is written in its 3-byte generalised form).
void append_utf8(std::string& out, char32_t code_point);

// UTF-16LE bytes as they travel in payloads, records and on the pipe.
// `bytes` must be even; an odd trailing byte is ignored (callers that must
// reject odd lengths check first).
std::u16string from_utf16le_bytes(const std::byte* bytes, std::size_t count);
std::u16string from_utf16le_bytes(std::string_view bytes);
void append_utf16le_bytes(std::string& out, std::u16string_view s);
std::string to_utf16le_bytes(std::u16string_view s);

}  // namespace lum_ipc_str
