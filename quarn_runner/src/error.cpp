#include "quarn_runner/error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include "lum_ipc_str/os_error.h"

namespace quarn::runner {

std::uint32_t last_os_error() noexcept {
#ifdef _WIN32
  return GetLastError();
#else
  return static_cast<std::uint32_t>(errno);
#endif
}

std::string describe_os_error(std::uint32_t code, std::string_view insert) {
  return lum_ipc_str::fill_message_inserts(lum_ipc_str::os_error_text(code), insert);
}

ApiError os_failure(quarn_status status, std::uint32_t code, std::string_view what, std::string_view insert) {
  std::string message(what);
  message += ": ";
  message += describe_os_error(code, insert);
  return ApiError{status, std::move(message), code};
}

}  // namespace quarn::runner
