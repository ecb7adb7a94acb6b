#include "quarn_shared/ipc/process_table_payload.h"

#include <cstring>

#include "quarn_shared/ipc/process_table.h"

namespace quarn {

std::vector<std::byte> encode_process_table_payload(std::u16string_view table_path) {
  std::vector<std::byte> out(PROCESS_TABLE_PAYLOAD_HEADER + 2 * table_path.size());
  store_u32_le(out.data(), PROCESS_TABLE_PAYLOAD_VERSION);
  store_u32_le(out.data() + 4, std::uint32_t(2 * table_path.size()));
  for (std::size_t i = 0; i < table_path.size(); ++i) {
    out[PROCESS_TABLE_PAYLOAD_HEADER + 2 * i] = std::byte(table_path[i] & 0xFF);
    out[PROCESS_TABLE_PAYLOAD_HEADER + 2 * i + 1] = std::byte(table_path[i] >> 8);
  }
  return out;
}

std::optional<std::span<const std::byte>> decode_process_table_payload(std::span<const std::byte> bytes) {
  if (bytes.size() < PROCESS_TABLE_PAYLOAD_HEADER) return std::nullopt;
  if (load_u32_le(bytes.data()) != PROCESS_TABLE_PAYLOAD_VERSION) return std::nullopt;
  const std::uint32_t n = load_u32_le(bytes.data() + 4);
  if (n == 0 || n % 2 != 0 || n > 2 * MAX_TABLE_PATH_UNITS) return std::nullopt;
  if (bytes.size() - PROCESS_TABLE_PAYLOAD_HEADER != n) return std::nullopt;
  return bytes.subspan(PROCESS_TABLE_PAYLOAD_HEADER, n);
}

}  // namespace quarn
