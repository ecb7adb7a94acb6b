/*
 * Reduces a raw Node-API status to a number that is either an index into the name table or
 * UNKNOWN_STATUS, and turns such a number back into its name.
 */
#include "binding_error.h"

#include <array>

namespace lum_client_napi {

namespace {

// Indexed by status; the order is Node-API's own numbering.
constexpr std::array<std::string_view, 23> STATUS_NAMES = {
    "Ok",
    "InvalidArg",
    "ObjectExpected",
    "StringExpected",
    "NameExpected",
    "FunctionExpected",
    "NumberExpected",
    "BooleanExpected",
    "ArrayExpected",
    "GenericFailure",
    "PendingException",
    "Cancelled",
    "EscapeCalledTwice",
    "HandleScopeMismatch",
    "CallbackScopeMismatch",
    "QueueFull",
    "Closing",
    "BigintExpected",
    "DateExpected",
    "ArrayBufferExpected",
    "DetachableArraybufferExpected",
    "WouldDeadlock",
    "NoExternalBuffersAllowed",
};

// Ties four table positions to the enum at compile time, since a shifted entry would give errors
// the wrong name.
static_assert(napi_ok == 0 && napi_generic_failure == 9 && napi_pending_exception == 10 &&
              napi_no_external_buffers_allowed == 22);

// Negative codes are folded too: both -1 and 23 become 1024.
int stored_status(napi_status status) noexcept {
  const int code = static_cast<int>(status);
  return code >= 0 && code < static_cast<int>(STATUS_NAMES.size()) ? code : UNKNOWN_STATUS;
}

}  // namespace

BindingError::BindingError(napi_status s, std::string r) : status(stored_status(s)), reason(std::move(r)) {}

// Checks the range itself because it accepts any int, not just a stored status.
std::string_view status_name(int status) noexcept {
  if (status >= 0 && status < static_cast<int>(STATUS_NAMES.size())) return STATUS_NAMES[status];
  return "Unknown";
}

}  // namespace lum_client_napi
