#include "quarn_shared/access_record.h"

#include <bit>

namespace quarn {

// encode_record copies path units with memcpy: only right on little-endian hosts.
static_assert(std::endian::native == std::endian::little);

std::string_view access_mode_name(std::uint8_t mode) {
  switch (mode) {
    case 0: return "Read";
    case 1: return "Write";
    case 2: return "ReadWrite";
    case 3: return "ReadDir";
    case 4: return "RenameTarget";
    case 5: return "CreateDir";
    default: return "?";
  }
}

}  // namespace quarn
