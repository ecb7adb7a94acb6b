// Off Windows the codes are errno values (the host equivalents of the file
// calls report those); host tests check codes and the suffix, never wording.
#include <cstring>

#include "lum_ipc_str/os_error.h"
#include "lum_ipc_str/utf.h"

namespace lum_ipc_str {

std::string os_error_text(std::uint32_t code) {
  const char* message = std::strerror(static_cast<int>(code));
  const std::u16string units = utf8_to_utf16_lossy(message ? message : "unknown error");
  return format_os_error(code, std::u16string_view(units), 0);
}

}  // namespace lum_ipc_str
