// The payload that names a task's process table (process_table.h) to its
// processes: our own GUID, beside the start-up payload, which stays as it is.
// The runner places it into the task's root only when it was asked for the
// table; the DLL in every process that finds it opens the table and hands the
// payload on to each child byte for byte. A process without it works as it
// did before the table existed.
//
// The payload (little-endian, packed):
//   0   4  version, 1
//   4   4  path bytes N (UTF-16LE, even, no terminator, not 0)
//   8   N  the table file's path
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quarn_shared/ipc/startup_payload.h"

namespace quarn {

// {3B7E29C4-51D6-4A0F-9C82-6E1F0B4D7A95}
inline constexpr PayloadGuid PROCESS_TABLE_GUID = {0x3B7E29C4, 0x51D6, 0x4A0F,
                                                   {0x9C, 0x82, 0x6E, 0x1F, 0x0B, 0x4D, 0x7A, 0x95}};
inline constexpr std::uint32_t PROCESS_TABLE_PAYLOAD_VERSION = 1;
inline constexpr std::size_t PROCESS_TABLE_PAYLOAD_HEADER = 8;
inline constexpr std::size_t MAX_TABLE_PATH_UNITS = 32767;

std::vector<std::byte> encode_process_table_payload(std::u16string_view table_path);
// The path's bytes inside `bytes`, when they are a payload of this version
// whose size fits exactly; none otherwise.
std::optional<std::span<const std::byte>> decode_process_table_payload(std::span<const std::byte> bytes);

}  // namespace quarn
