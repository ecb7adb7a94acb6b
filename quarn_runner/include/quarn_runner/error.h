// A failure inside the library, as a value until the boundary: its kind (a
// QUARN_ERR_* status), a message that names what failed, and the system's
// code behind it. The C interface hands it to the caller as a quarn_error; a
// command over the C++ side prints the message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// The system's code for the call that failed just now: GetLastError() on
// Windows, errno elsewhere. Read it first thing after the failed call (a
// message built before may run code that changes it) and carry it into the
// error, as in `return os_failure(QUARN_ERR_OS, last_os_error(), "cannot
// create a job object");`. Where the text is built from other values, take
// the code into a variable before building it.
std::uint32_t last_os_error() noexcept;

// "<system text> (os error N)" for `code`, the text's inserts (if any: "%1
// is not a valid Win32 application.") filled with `insert`.
std::string describe_os_error(std::uint32_t code, std::string_view insert = "(unnamed)");

// The error of a failed system call: "<what>: <system text> (os error N)",
// carrying the code. `what` is a view so that a literal passed beside
// last_os_error() makes no string (no allocation) that the compiler may
// build before it reads the code: the order of a call's arguments is not
// fixed.
ApiError os_failure(quarn_status status, std::uint32_t code, std::string_view what,
                    std::string_view insert = "(unnamed)");

}  // namespace quarn::runner
