// The start-up payload: the channel's path and the DLL's own path, placed in
// every traced process by its creator and handed on unchanged to children.
// Its one definition: the runner encodes it here and the DLL decodes it here.
//
// Layout, packed and little-endian (S bytes in all, S = 16 + L1 + L2):
//   0        u64      L1, byte length of channel_path
//   8        L1 bytes channel_path, UTF-16LE units, no terminator
//   8 + L1   u64      L2, byte length of dll_path
//   16 + L1  L2 bytes dll_path, 8-bit characters ending with a zero byte
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quarn {

// {FC4845F1-3A8B-4F05-A3D3-A5E9E102AF33}, field by field as a GUID holds it.
struct PayloadGuid {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
inline constexpr PayloadGuid PAYLOAD_GUID = {0xFC4845F1, 0x3A8B, 0x4F05, {0xA3, 0xD3, 0xA5, 0xE9, 0xE1, 0x02, 0xAF, 0x33}};
// The same GUID as it lies in memory (first three groups little-endian).
inline constexpr std::array<std::uint8_t, 16> PAYLOAD_GUID_BYTES = {
    0xF1, 0x45, 0x48, 0xFC, 0x8B, 0x3A, 0x05, 0x4F, 0xA3, 0xD3, 0xA5, 0xE9, 0xE1, 0x02, 0xAF, 0x33};
static_assert(sizeof(PayloadGuid) == 16);

// S for the two paths' byte lengths; the one size rule both sides use.
constexpr std::uint64_t startup_payload_size(std::uint64_t channel_path_bytes, std::uint64_t dll_path_bytes) {
  return 16 + channel_path_bytes + dll_path_bytes;
}

// The runner's side. channel_path: the channel file, carried as UTF-16LE
// without a zero unit. dll_path: the DLL's path in 8-bit characters, carried
// with its zero byte.
std::vector<std::byte> build_startup_payload(std::u16string_view channel_path, std::string_view dll_path);

// Why a payload could not be decoded; each names the step that failed.
enum class PayloadError {
  None,
  ChannelLengthMissing,   // fewer than 8 bytes: no room for L1
  ChannelPathPastEnd,     // L1 reaches past the end
  DllLengthMissing,       // fewer than 8 bytes left for L2
  DllPathPastEnd,         // L2 reaches past the end
  TrailingBytes,          // bytes left over after dll_path
};

// The diagnostic text for a decoding error.
std::string_view payload_error_message(PayloadError error);

struct StartupPayload {
  std::span<const std::byte> channel_path;
  std::span<const std::byte> dll_path;

  struct Decoded;
  // Decodes `size` bytes at `data` (size 0 when no payload was found). The
  // fields point into the caller's bytes; nothing is copied. Every check
  // compares remaining counts, so no sum can overflow.
  static Decoded decode(const std::byte* data, std::uint64_t size);
};

struct StartupPayload::Decoded {
  PayloadError error = PayloadError::None;
  StartupPayload payload;  // meaningful only when error is None
  bool ok() const { return error == PayloadError::None; }
};

}  // namespace quarn
