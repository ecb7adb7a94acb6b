/*
 * Converts between UTF-8 and UTF-16 by walking the input one code point at a time and appending
 * each to the output. decode_utf8_at and decode_utf16_at do all the validation; the strict and
 * lossy forms differ only in what they do with a step marked as bad. The append functions check
 * nothing and rely on the walk for valid values. The UTF-16LE functions at the end only move bytes
 * and accept unpaired surrogates.
 */
#include "lum_ipc_str/utf.h"

namespace lum_ipc_str {
namespace {

// One step of a UTF-8 walk. On an ill-formed sequence `valid` is false and
// `bytes` is the length of its maximal ill-formed subpart (at least 1), so
// that a lossy decoder replaces exactly what Unicode says it should.
struct Utf8Step {
  char32_t code_point;
  std::size_t bytes;
  bool valid;
};

// Decodes the sequence at s[i]; i must be < s.size(). The lead byte fixes the length and the range
// of the second byte, which is enough to exclude overlong forms, surrogates and values above
// U+10FFFF without checking the finished code point.
Utf8Step decode_utf8_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1; cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2; cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;        // no overlong forms
    if (b0 == 0xED) hi = 0x9F;        // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3; cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;        // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;        // nothing above U+10FFFF
  } else {
    // A stray continuation byte (0x80 to 0xBF), 0xC0 or 0xC1, which could only start overlong
    // forms, or 0xF5 and above.
    return {0, 1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // k counts the lead and the continuation bytes accepted so far, not the byte that failed, so
    // the walk resumes at that byte: E2 82 'z' gives a bad step of 2 bytes, then 'z'.
    if (i + k >= s.size()) return {0, k, false};
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {0, k, false};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

void append_utf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // The 20 bits left after the subtraction are split in two halves: U+1F600 leaves 0xF600, whose
    // upper ten bits 0x3D give 0xD83D and lower ten 0x200 give 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

bool is_well_formed_utf16(std::u16string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Utf16Step step = decode_utf16_at(s, i);
    if (step.unpaired) return false;
    i += step.units;
  }
  return true;
}

bool is_well_formed_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = decode_utf8_at(s, i);
    if (!step.valid) return false;
    i += step.bytes;
  }
  return true;
}

// The size of the value picks the length, and each byte after the first carries six bits: U+20AC
// becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::optional<std::u16string> utf8_to_utf16(std::string_view s) {
  std::u16string out;
  // Enough for any input: sequences of one to three bytes give one unit and those of four bytes
  // give two, so there are never more units than bytes.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = decode_utf8_at(s, i);
    if (!step.valid) return std::nullopt;
    append_utf16(out, step.code_point);
    i += step.bytes;
  }
  return out;
}

std::u16string utf8_to_utf16_lossy(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = decode_utf8_at(s, i);
    // A bad step still has a length of at least 1, so the walk always moves on.
    append_utf16(out, step.valid ? step.code_point : REPLACEMENT_CHARACTER);
    i += step.bytes;
  }
  return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view s) {
  std::string out;
  // Only a lower bound, since one unit can need up to three bytes; the string grows when it must.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Utf16Step step = decode_utf16_at(s, i);
    if (step.unpaired) return std::nullopt;
    append_utf8(out, step.code_point);
    i += step.units;
  }
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for_each_utf16_step(s, [&](const Utf16Step& step) {
    append_utf8(out, step.unpaired ? REPLACEMENT_CHARACTER : step.code_point);
  });
  return out;
}

std::u16string from_utf16le_bytes(const std::byte* bytes, std::size_t count) {
  std::u16string out(count / 2, u'\0');
  for (std::size_t k = 0; k < out.size(); ++k) {
    // Built from single bytes, so neither the alignment of the input nor the byte order of the
    // host matters.
    out[k] = static_cast<char16_t>(std::to_integer<unsigned>(bytes[2 * k]) |
                                   (std::to_integer<unsigned>(bytes[2 * k + 1]) << 8));
  }
  return out;
}

std::u16string from_utf16le_bytes(std::string_view bytes) {
  return from_utf16le_bytes(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size());
}

void append_utf16le_bytes(std::string& out, std::u16string_view s) {
  out.reserve(out.size() + 2 * s.size());
  for (char16_t u : s) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
}

std::string to_utf16le_bytes(std::u16string_view s) {
  std::string out;
  append_utf16le_bytes(out, s);
  return out;
}

}  // namespace lum_ipc_str
