// The C interface's plumbing: every entry point runs its body through
// api_call, which turns a returned ApiError or an escaping C++ exception into
// a status and the caller's message. Nothing else in the library knows about
// quarn_error.
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quarn_runner/error.h"
#include "quarn_runner/quarn_runner.h"

namespace quarn::runner {

// The error for a null out-parameter: "<function>: no place for the <what>".
inline Outcome no_place(const char* function, const char* what) {
  return fail(QUARN_ERR_INVALID_ARGUMENT, std::string(function) + ": no place for the " + what);
}

// Copies `message` into `error` (which may be null), cut at a UTF-8
// character boundary with "..." when it does not fit.
void fill_error(quarn_error* error, quarn_status status, std::string_view message, std::uint32_t os_error);

// "<function> <what>" without allocating (memory may be what ran out).
void fill_fault(quarn_error* error, quarn_status status, const char* function, const char* what) noexcept;

// Runs `body` (returning Outcome) and reports its outcome through `error`;
// no exception leaves here.
template <class Body>
quarn_status api_call(quarn_error* error, const char* function, Body&& body) noexcept {
  try {
    Outcome outcome = body();
    if (!outcome) {
      fill_error(error, QUARN_OK, {}, 0);
      return QUARN_OK;
    }
    fill_error(error, outcome->status, outcome->message, outcome->os_error);
    return outcome->status;
  } catch (const std::bad_alloc&) {
    fill_fault(error, QUARN_ERR_NO_MEMORY, function, "ran out of memory");
    return QUARN_ERR_NO_MEMORY;
  } catch (...) {
    fill_fault(error, QUARN_ERR_INTERNAL, function, "failed inside the library");
    return QUARN_ERR_INTERNAL;
  }
}

}  // namespace quarn::runner
