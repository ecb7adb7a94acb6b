// The host build has no system message table; host tests check the code and
// the suffix, never the wording.
#include "lum_client/os_error.h"

namespace lum_client {

std::string os_error_text(std::uint32_t code) {
  std::u16string message = u"system error ";
  for (char c : std::to_string(code)) message += static_cast<char16_t>(c);
  return format_os_error(code, message, 0);
}

}  // namespace lum_client
