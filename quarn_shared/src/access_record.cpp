#include "quarn_shared/access_record.h"

#include <bit>

namespace quarn {

// encode_record copies path units with memcpy: only right on little-endian hosts.
static_assert(std::endian::native == std::endian::little);

// The modes' byte values as records carry them.
static_assert(std::uint8_t(AccessMode::Read) == 0 && std::uint8_t(AccessMode::Write) == 1 &&
              std::uint8_t(AccessMode::ReadWrite) == 2 && std::uint8_t(AccessMode::ReadDir) == 3 &&
              std::uint8_t(AccessMode::RenameTarget) == 4 && std::uint8_t(AccessMode::CreateDir) == 5);

std::string_view access_mode_name(std::uint8_t mode) {
  return is_access_mode(mode) ? access_mode_name(AccessMode(mode)) : "?";
}

}  // namespace quarn
