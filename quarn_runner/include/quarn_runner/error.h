// A failure inside the library, as a value until the boundary: its kind (a
// QUARN_ERR_* status), a message that names what failed, and the system's
// code behind it. The C interface hands it to the caller as a quarn_error; a
// command over the C++ side prints the message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "quarn_runner/quarn_runner.h"

namespace quarn::runner {

struct ApiError {
  quarn_status status = QUARN_ERR_INTERNAL;
  std::string message;  // UTF-8, names what failed
  std::uint32_t os_error = 0;
};

// An entry point's outcome: nothing for success.
using Outcome = std::optional<ApiError>;

inline Outcome fail(quarn_status status, std::string message, std::uint32_t os_error = 0) {
  return ApiError{status, std::move(message), os_error};
}

}  // namespace quarn::runner
