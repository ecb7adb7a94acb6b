#include "kit_core/kit_settings.h"

#include <cstring>

#include "le_bytes.h"

namespace kit {

using le::get32;
using le::put32;

namespace {

void put_units(std::vector<std::uint8_t>& out, const std::u16string& s) {
  const std::size_t at = out.size();
  out.resize(at + 4 + 2 * s.size());
  put32(out.data() + at, std::uint32_t(2 * s.size()));
  for (std::size_t i = 0; i < s.size(); ++i) {
    out[at + 4 + 2 * i] = std::uint8_t(s[i]);
    out[at + 4 + 2 * i + 1] = std::uint8_t(s[i] >> 8);
  }
}

// A length-prefixed name at `at` of at most `max_units` units: its end, or 0.
std::size_t get_units(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t max_units, std::u16string& out) {
  if (bytes.size() - at < 4) return 0;
  const std::uint32_t n = get32(bytes.data() + at);
  if (n % 2 != 0 || n > 2 * max_units || bytes.size() - at - 4 < n) return 0;
  out.resize(n / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = char16_t(bytes[at + 4 + 2 * i] | (bytes[at + 4 + 2 * i + 1] << 8));
  return at + 4 + n;
}

}  // namespace

std::vector<std::uint8_t> encode_kit_settings(const KitSettings& s) {
  std::vector<std::uint8_t> out(KIT_SETTINGS_HEADER_SIZE - 4);
  put32(out.data(), KIT_SETTINGS_VERSION);
  put32(out.data() + 4, s.helper_wait_ms);
  put32(out.data() + 8, std::uint32_t(s.helper_fault));
  put32(out.data() + 12, s.placement_server_pid);
  put_units(out, s.placement_pipe);
  put_units(out, s.phase_times);
  out.resize(out.size() + 4);
  put32(out.data() + out.size() - 4, s.kit_faults);
  return out;
}

std::optional<KitSettings> decode_kit_settings(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < KIT_SETTINGS_HEADER_SIZE || get32(bytes.data()) != KIT_SETTINGS_VERSION) return std::nullopt;
  const std::uint32_t fault = get32(bytes.data() + 8);
  if (fault >= HELPER_FAULT_COUNT) return std::nullopt;
  KitSettings s;
  s.helper_wait_ms = get32(bytes.data() + 4);
  s.helper_fault = HelperFault(fault);
  s.placement_server_pid = get32(bytes.data() + 12);
  const std::size_t pipe_end = get_units(bytes, KIT_SETTINGS_HEADER_SIZE - 4, MAX_PLACEMENT_PIPE_UNITS, s.placement_pipe);
  if (pipe_end == 0) return std::nullopt;
  const std::size_t end = get_units(bytes, pipe_end, MAX_PHASE_TIMES_UNITS, s.phase_times);
  if (end == 0 || bytes.size() - end != 4) return std::nullopt;
  s.kit_faults = get32(bytes.data() + end);
  if ((s.kit_faults & ~KIT_FAULTS_KNOWN) != 0) return std::nullopt;
  return s;
}

}  // namespace kit
