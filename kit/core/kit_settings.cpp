#include "kit_core/kit_settings.h"

#include <cstring>

#include "le_bytes.h"

namespace kit {

using le::get32;
using le::put32;

std::vector<std::uint8_t> encode_kit_settings(const KitSettings& s) {
  const std::size_t name_bytes = s.placement_pipe.size() * 2;
  std::vector<std::uint8_t> out(KIT_SETTINGS_HEADER_SIZE + name_bytes);
  put32(out.data(), KIT_SETTINGS_VERSION);
  put32(out.data() + 4, s.helper_wait_ms);
  put32(out.data() + 8, std::uint32_t(s.helper_fault));
  put32(out.data() + 12, s.placement_server_pid);
  put32(out.data() + 16, std::uint32_t(name_bytes));
  for (std::size_t i = 0; i < s.placement_pipe.size(); ++i) {
    out[KIT_SETTINGS_HEADER_SIZE + 2 * i] = std::uint8_t(s.placement_pipe[i]);
    out[KIT_SETTINGS_HEADER_SIZE + 2 * i + 1] = std::uint8_t(s.placement_pipe[i] >> 8);
  }
  return out;
}

std::optional<KitSettings> decode_kit_settings(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < KIT_SETTINGS_HEADER_SIZE || get32(bytes.data()) != KIT_SETTINGS_VERSION) return std::nullopt;
  const std::uint32_t fault = get32(bytes.data() + 8);
  const std::uint32_t name_bytes = get32(bytes.data() + 16);
  if (fault >= HELPER_FAULT_COUNT || name_bytes % 2 != 0 || name_bytes > 2 * MAX_PLACEMENT_PIPE_UNITS ||
      KIT_SETTINGS_HEADER_SIZE + name_bytes != bytes.size())
    return std::nullopt;
  KitSettings s;
  s.helper_wait_ms = get32(bytes.data() + 4);
  s.helper_fault = HelperFault(fault);
  s.placement_server_pid = get32(bytes.data() + 12);
  s.placement_pipe.resize(name_bytes / 2);
  for (std::size_t i = 0; i < s.placement_pipe.size(); ++i)
    s.placement_pipe[i] = char16_t(bytes[KIT_SETTINGS_HEADER_SIZE + 2 * i] |
                                   (bytes[KIT_SETTINGS_HEADER_SIZE + 2 * i + 1] << 8));
  return s;
}

}  // namespace kit
