/*
 * Turns a failed binding step into at most one pending JavaScript exception, keeping one that is
 * already pending.
 */
#include "throw_binding_error.h"

#include "napi_functions.h"

namespace lum_client_napi {

void throw_binding_error(napi_env env, const BindingError& error) {
  const NapiFunctions& n = napi();
  bool pending = false;
  if (n.napi_is_exception_pending(env, &pending) != napi_ok) return;
  if (pending) {
    if (error.status == napi_pending_exception) return;
    napi_value exception = nullptr;
    // Taking the exception clears it, so it is thrown again to leave the same value pending.
    if (n.napi_get_and_clear_last_exception(env, &exception) == napi_ok) n.napi_throw(env, exception);
    return;
  }
  const std::string_view name = status_name(error.status);
  napi_value code = nullptr;
  napi_value message = nullptr;
  napi_value object = nullptr;
  // Sizes are passed with both strings, so neither has to end in a NUL.
  if (n.napi_create_string_utf8(env, name.data(), name.size(), &code) != napi_ok) return;
  if (n.napi_create_string_utf8(env, error.reason.data(), error.reason.size(), &message) != napi_ok) return;
  if (n.napi_create_error(env, code, message, &object) != napi_ok) return;
  n.napi_throw(env, object);
}

}  // namespace lum_client_napi
