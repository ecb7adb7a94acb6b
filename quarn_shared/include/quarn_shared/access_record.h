// One access record per intercepted call: what the traced process tried to do
// with which path. The bytes are read by the task runner, so the layout below
// is a wire format, not a C++ struct.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quarn {

// The byte values, in list order, are the wire format: a mode is added just
// before Count, never between two others (access_record.cpp pins the values).
enum class AccessMode : std::uint8_t {
  Read,          // 0
  Write,         // 1
  ReadWrite,     // 2
  ReadDir,       // 3
  RenameTarget,  // 4
  CreateDir,     // 5
  Count          // not a mode: the number of modes
};

// Every mode byte below it is a mode; a reader treats any other as damage.
inline constexpr std::uint8_t ACCESS_MODE_COUNT = std::uint8_t(AccessMode::Count);

constexpr bool is_access_mode(std::uint8_t mode) { return mode < ACCESS_MODE_COUNT; }

// For a static_assert next to each per-mode decision: true when `has_answer`
// holds for every mode. A decision written as a switch that gives a neutral
// answer past its cases fails it for a mode added without its own case, so
// that the new mode stops the build instead of being read as damage there.
template <class Pred>
constexpr bool holds_for_every_mode(Pred has_answer) {
  for (std::uint8_t m = 0; m < ACCESS_MODE_COUNT; ++m)
    if (!has_answer(AccessMode(m))) return false;
  return true;
}

// The name a reader prints for a mode ("Read", "ReadDir", ...); empty for
// Count.
constexpr std::string_view access_mode_name(AccessMode mode) {
  switch (mode) {
    case AccessMode::Read: return "Read";
    case AccessMode::Write: return "Write";
    case AccessMode::ReadWrite: return "ReadWrite";
    case AccessMode::ReadDir: return "ReadDir";
    case AccessMode::RenameTarget: return "RenameTarget";
    case AccessMode::CreateDir: return "CreateDir";
    case AccessMode::Count: break;
  }
  return {};
}
static_assert(holds_for_every_mode([](AccessMode m) { return !access_mode_name(m).empty(); }),
              "every access mode needs the name a reader prints");

// The same for a mode byte as a record holds it; "?" for a byte that is no
// mode.
std::string_view access_mode_name(std::uint8_t mode);

// Record layout, packed and unaligned (it may start at any byte):
//   offset 0  u8        mode
//   offset 1  u64 LE    path_len L (bytes, even)
//   offset 9  L bytes   path, UTF-16LE, no terminator
inline constexpr std::size_t RECORD_HEADER_SIZE = 9;
inline constexpr std::size_t RECORD_MODE_OFFSET = 0;
inline constexpr std::size_t RECORD_PATH_LEN_OFFSET = 1;
inline constexpr std::size_t RECORD_PATH_OFFSET = 9;

// Size in bytes of the record for a path of `units` UTF-16 units. Computed in
// 64 bits; a caller checks it against the channel's 32-bit limit. A count so
// large that the sum would wrap (a caller's bogus length) gives the largest
// size instead, so that the check refuses it rather than a small wrapped size
// passing it.
constexpr std::uint64_t record_size(std::uint64_t units) {
  if (units > (UINT64_MAX - RECORD_HEADER_SIZE) / 2) return UINT64_MAX;
  return RECORD_HEADER_SIZE + 2 * units;
}

inline void store_u64_le(std::byte* dst, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) dst[i] = static_cast<std::byte>(v >> (8 * i));
}
inline std::uint64_t load_u64_le(const std::byte* src) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t(std::to_integer<std::uint8_t>(src[i])) << (8 * i);
  return v;
}
inline std::uint32_t load_u32_le(const std::byte* src) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(std::to_integer<std::uint8_t>(src[i])) << (8 * i);
  return v;
}
inline void store_u32_le(std::byte* dst, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<std::byte>(v >> (8 * i));
}

// The mode and length fields alone, for a writer that copies the path bytes
// to dst + RECORD_PATH_OFFSET itself (the hooks copy a caller's name there
// with a read that may fail).
inline void encode_record_header(std::byte* dst, AccessMode mode, std::size_t units) {
  dst[RECORD_MODE_OFFSET] = static_cast<std::byte>(mode);
  store_u64_le(dst + RECORD_PATH_LEN_OFFSET, 2 * std::uint64_t(units));
}

// Writes the record for `path` (units as the caller holds them, copied as they
// are) at `dst`, which must have room for record_size(units) bytes. The path
// bytes are copied in the host's order: every target of this code is
// little-endian, which the static_assert in access_record.cpp pins.
inline void encode_record(std::byte* dst, AccessMode mode, const char16_t* path, std::size_t units) {
  encode_record_header(dst, mode, units);
  if (units != 0) std::memcpy(dst + RECORD_PATH_OFFSET, path, 2 * units);
}

}  // namespace quarn
