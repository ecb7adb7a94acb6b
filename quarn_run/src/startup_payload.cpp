/*
 * Packs two strings into one buffer, each behind an 8-byte little-endian byte count.
 */
#include "startup_payload.h"

#include "quarn_shared/access_record.h"

namespace quarn::run {

std::vector<std::byte> build_startup_payload(std::u16string_view channel_path, std::string_view dll_path) {
  const std::uint64_t channel_bytes = 2 * std::uint64_t(channel_path.size());
  const std::uint64_t dll_bytes = dll_path.size() + 1;
  // The 16 covers both counts. A 3-unit channel path and a 5-character DLL path take 16 + 6 + 6 =
  // 28 bytes.
  std::vector<std::byte> out(16 + channel_bytes + dll_bytes);
  std::byte* p = out.data();
  store_u64_le(p, channel_bytes);
  p += 8;
  for (char16_t unit : channel_path) {
    *p++ = static_cast<std::byte>(unit & 0xFF);
    *p++ = static_cast<std::byte>(unit >> 8);
  }
  store_u64_le(p, dll_bytes);
  p += 8;
  for (char c : dll_path) *p++ = static_cast<std::byte>(c);
  *p = std::byte{0};
  return out;
}

}  // namespace quarn::run
