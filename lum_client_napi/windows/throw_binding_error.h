#pragma once
// The one way a failure leaves the binding: as a plain Error with `code`, or
// not at all when an exception is already pending (that one wins, so an
// exception raised by JavaScript the binding ran reaches the caller as is).

#include <node_api.h>

#include "binding_error.h"

namespace lum_client_napi {

void throw_binding_error(napi_env env, const BindingError& error);

}  // namespace lum_client_napi
