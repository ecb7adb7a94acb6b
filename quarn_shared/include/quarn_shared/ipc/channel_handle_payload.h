// The payload that hands a child its parent's mapping of the channel file: a
// handle that the parent duplicated into the child while it was created, and
// the file's size. With it the child maps its windows of the file straight
// away; without it (the task's root, a parent that could not duplicate the
// handle, a payload that does not decode) it opens the file by the path in
// the start-up payload, which stays as it is. Our own GUID, placed only while
// the kit creates a child, so that looking for it never walks the address
// space.
//
// The payload (little-endian, packed):
//   0   4  version, 1
//   4   4  0
//   8   8  the handle's value in the child
//   16  8  the file's size in bytes
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "quarn_shared/access_record.h"
#include "quarn_shared/ipc/startup_payload.h"

namespace quarn {

// {76F0E5B7-2CA8-4F1A-B341-AA9DF1E2E2D8}
inline constexpr PayloadGuid CHANNEL_HANDLE_GUID = {0x76F0E5B7, 0x2CA8, 0x4F1A,
                                                    {0xB3, 0x41, 0xAA, 0x9D, 0xF1, 0xE2, 0xE2, 0xD8}};
inline constexpr std::uint32_t CHANNEL_HANDLE_PAYLOAD_VERSION = 1;
inline constexpr std::size_t CHANNEL_HANDLE_PAYLOAD_SIZE = 24;

struct ChannelHandle {
  std::uint64_t handle = 0;
  std::uint64_t file_size = 0;
};

inline std::array<std::byte, CHANNEL_HANDLE_PAYLOAD_SIZE> encode_channel_handle_payload(const ChannelHandle& h) {
  std::array<std::byte, CHANNEL_HANDLE_PAYLOAD_SIZE> out{};
  store_u32_le(out.data(), CHANNEL_HANDLE_PAYLOAD_VERSION);
  store_u64_le(out.data() + 8, h.handle);
  store_u64_le(out.data() + 16, h.file_size);
  return out;
}

// The handle and size, when `bytes` is exactly a payload of this version with
// a handle that is not 0; none otherwise.
inline std::optional<ChannelHandle> decode_channel_handle_payload(std::span<const std::byte> bytes) {
  if (bytes.size() != CHANNEL_HANDLE_PAYLOAD_SIZE) return std::nullopt;
  if (load_u32_le(bytes.data()) != CHANNEL_HANDLE_PAYLOAD_VERSION || load_u32_le(bytes.data() + 4) != 0)
    return std::nullopt;
  const ChannelHandle h{load_u64_le(bytes.data() + 8), load_u64_le(bytes.data() + 16)};
  if (h.handle == 0) return std::nullopt;
  return h;
}

}  // namespace quarn
