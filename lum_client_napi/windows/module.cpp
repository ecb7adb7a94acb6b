// The addon's entry: the host calls napi_register_module_v1 once for every
// environment (main thread or worker) that loads it.

#include <cstdio>
#include <string>

#include "binding_error.h"
#include "env_state.h"
#include "lum_client/ipc_client.h"
#include "messages.h"
#include "napi_functions.h"
#include "runner_client.h"
#include "throw_binding_error.h"

namespace lum_client_napi {

namespace {

// load(): a new RunnerClient on its own connection. Reads neither its
// arguments nor `this`.
napi_value load(napi_env env, napi_callback_info) noexcept {
  auto connected = lum_client::connect_from_env();
  if (!connected.ok()) {
    throw_binding_error(env, BindingError(napi_generic_failure, connected.error()));
    return nullptr;
  }
  Outcome<napi_value> instance = wrap_runner_client(env, std::move(connected).value());
  if (instance.ok()) return instance.value();
  throw_binding_error(env, instance.error());
  return nullptr;
}

void set_export(napi_env env, napi_value exports, const char* name, napi_value value) {
  const napi_status status = napi().napi_set_named_property(env, exports, name, value);
  if (status != napi_ok) throw_binding_error(env, BindingError(status, messages::register_export_failed(name)));
}

// A failing step throws and registration goes on; the host then makes
// require() throw the first exception, which stays pending.
napi_value register_module(napi_env env, napi_value exports) noexcept {
  const NapiFunctions& n = napi();
  napi_value load_function = nullptr;
  const napi_status status = n.napi_create_function(env, "load", 4, load, nullptr, &load_function);
  if (status != napi_ok) {
    throw_binding_error(env, BindingError(status, messages::register_function_failed("load")));
  } else {
    set_export(env, exports, "load", load_function);
  }

  Outcome<napi_value> constructor = define_runner_client_class(env);
  if (!constructor.ok()) {
    throw_binding_error(env, constructor.error());
    return exports;
  }
  EnvState* state = env_state(env);
  napi_ref reference = nullptr;
  if (state && n.napi_create_reference(env, constructor.value(), 1, &reference) == napi_ok) {
    // A second registration in one environment replaces the class it had.
    auto [entry, inserted] = state->constructor_refs.try_emplace(RUNNER_CLIENT_CLASS, reference);
    if (!inserted) {
      n.napi_delete_reference(env, entry->second);
      entry->second = reference;
    }
  }
  set_export(env, exports, RUNNER_CLIENT_CLASS, constructor.value());
  return exports;
}

}  // namespace

}  // namespace lum_client_napi

extern "C" __declspec(dllexport) napi_value napi_register_module_v1(napi_env env, napi_value exports) noexcept {
  // require() throws the reason where the host lacks a Node-API function.
  if (!lum_client_napi::bind_napi_or_throw(env, "lum_client_napi")) return nullptr;
  return lum_client_napi::register_module(env, exports);
}
