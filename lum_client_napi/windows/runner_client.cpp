/*
 * Defines the JavaScript class whose methods forward to a native IpcClient, and ties each client's
 * life to one JavaScript instance. The class has to be defined, and its constructor stored in the
 * environment's state, before wrap_runner_client can create an instance. A method call collects
 * its arguments and `this`, converts the arguments, looks up the client, calls it and converts the
 * result; run_method turns a failure at any step into an exception. The table of wrapped clients
 * links the parts: wrapping adds an entry, method calls check it, and the finaliser removes it.
 */
#include "runner_client.h"

#include <array>
#include <string>
#include <unordered_map>

#include "arguments.h"
#include "env_state.h"
#include "messages.h"
#include "napi_functions.h"
#include "throw_binding_error.h"
#include "lum_ipc_str/utf.h"

namespace lum_client_napi {

namespace {

using lum_client::IpcClient;

// The arguments and `this` of one method call.
template <std::size_t N>
struct CallInfo {
  std::array<napi_value, N> argv{};
  napi_value self = nullptr;
};

// N is the capacity given to Node-API, which drops further arguments and fills missing ones with
// undefined. So getEnv("A") finds undefined in argv[1], which read_env_options takes as the
// default. With N = 0 there is no array to fill, hence the null pointer.
template <std::size_t N>
Outcome<CallInfo<N>> get_call_info(napi_env env, napi_callback_info info) {
  CallInfo<N> call;
  std::size_t argc = N;
  const napi_status status = napi().napi_get_cb_info(env, info, &argc, N ? call.argv.data() : nullptr, &call.self, nullptr);
  if (status != napi_ok) return BindingError(status, std::string(messages::CALL_INFO_FAILED));
  return call;
}

// The client wrapped by `self`. An object wrapped by some other addon unwraps
// too, so the pointer must also be one of this environment's live clients.
Outcome<IpcClient*> unwrap_client(napi_env env, napi_value self) {
  void* data = nullptr;
  const napi_status status = napi().napi_unwrap(env, self, &data);
  if (status != napi_ok) return BindingError(status, std::string(messages::UNWRAP_FAILED));
  auto* client = static_cast<IpcClient*>(data);
  EnvState* state = existing_env_state(env);
  // The lookup compares addresses only, so a pointer from another addon is not dereferenced.
  // Without a state there is no table to find the client in, and the call fails the same way.
  if (!state || !state->wrapped_clients.count(client)) {
    return BindingError(napi_invalid_arg, std::string(messages::UNWRAP_FAILED));
  }
  return client;
}

Outcome<napi_value> undefined_value(napi_env env) {
  napi_value value = nullptr;
  const napi_status status = napi().napi_get_undefined(env, &value);
  if (status != napi_ok) return BindingError(status, std::string(messages::UNDEFINED_FAILED));
  return value;
}

// The size is passed along, so a NUL inside the text does not cut it short.
Outcome<napi_value> string_value(napi_env env, const std::string& text) {
  napi_value value = nullptr;
  const napi_status status = napi().napi_create_string_utf8(env, text.data(), text.size(), &value);
  if (status != napi_ok) return BindingError(status, std::string(messages::STRING_FAILED));
  return value;
}

// Runs a method body and turns its outcome into what the callback returns:
// the value, or a null napi_value with the exception thrown.
template <class Body>
napi_value run_method(napi_env env, Body body) {
  // The body only returns its error; the exception is thrown here, after the body has finished.
  // The callbacks are noexcept, so a C++ exception that escaped the body would end the process.
  Outcome<napi_value> result = body();
  if (result.ok()) return result.value();
  throw_binding_error(env, result.error());
  return nullptr;
}

// For failures that have no Node-API status of their own: those the client reports and text that
// cannot be converted.
BindingError client_failure(const std::string& text) { return BindingError(napi_generic_failure, text); }

napi_value disable_cache(napi_env env, napi_callback_info info) noexcept {
  return run_method(env, [&]() -> Outcome<napi_value> {
    auto call = get_call_info<0>(env, info);
    if (!call.ok()) return call.error();
    auto client = unwrap_client(env, call.value().self);
    if (!client.ok()) return client.error();
    // Nothing goes to the runner: caching is its own decision.
    return undefined_value(env);
  });
}

napi_value get_env(napi_env env, napi_callback_info info) noexcept {
  return run_method(env, [&]() -> Outcome<napi_value> {
    auto call = get_call_info<2>(env, info);
    if (!call.ok()) return call.error();
    // The arguments are read before `this` is checked, and that order decides which error the
    // script sees: getEnv(1) on a foreign object complains about the argument, not the receiver.
    auto name = read_string_arg(env, call.value().argv[0]);
    if (!name.ok()) return name.error();
    auto tracked = read_env_options(env, call.value().argv[1]);
    if (!tracked.ok()) return tracked.error();
    auto client = unwrap_client(env, call.value().self);
    if (!client.ok()) return client.error();

    auto reply = client.value()->get_env(name.value(), tracked.value());
    if (!reply.ok()) return client_failure(reply.error());
    // A reply without a value becomes undefined, while a value that is empty text becomes "", so a
    // script can tell the two apart.
    if (!reply.value()) return undefined_value(env);
    std::optional<std::string> value = lum_ipc_str::utf16_to_utf8(*reply.value());
    if (!value) return client_failure(messages::bad_value(name.value()));
    return string_value(env, *value);
  });
}

napi_value get_envs(napi_env env, napi_callback_info info) noexcept {
  return run_method(env, [&]() -> Outcome<napi_value> {
    auto call = get_call_info<2>(env, info);
    if (!call.ok()) return call.error();
    auto query = read_envs_query(env, call.value().argv[0]);
    if (!query.ok()) return query.error();
    auto tracked = read_env_options(env, call.value().argv[1]);
    if (!tracked.ok()) return tracked.error();
    auto client = unwrap_client(env, call.value().self);
    if (!client.ok()) return client.error();

    auto reply = client.value()->get_envs(query.value(), tracked.value());
    if (!reply.ok()) return client_failure(reply.error());
    // All pairs are converted before the JavaScript object is created, so one unpaired surrogate
    // in a name or value fails the whole call. The map is unordered: the object's properties need
    // not follow the order of the reply.
    std::unordered_map<std::string, std::string> vars;
    vars.reserve(reply.value().size());
    for (const auto& [wide_name, wide_value] : reply.value()) {
      std::optional<std::string> name = lum_ipc_str::utf16_to_utf8(wide_name);
      if (!name) return client_failure(std::string(messages::BAD_NAME_IN_ENVS));
      std::optional<std::string> value = lum_ipc_str::utf16_to_utf8(wide_value);
      if (!value) return client_failure(messages::bad_value(*name));
      // If a name comes up twice, the later value wins.
      vars.insert_or_assign(std::move(*name), std::move(*value));
    }

    const NapiFunctions& n = napi();
    napi_value object = nullptr;
    napi_status status = n.napi_create_object(env, &object);
    if (status != napi_ok) return BindingError(status, std::string(messages::OBJECT_FAILED));
    for (const auto& [name, value] : vars) {
      auto js_value = string_value(env, value);
      if (!js_value.ok()) return js_value.error();
      napi_value key = nullptr;
      // The key is created with an explicit length; napi_set_named_property would take a
      // NUL-terminated name instead.
      status = n.napi_create_string_utf8(env, name.data(), name.size(), &key);
      if (status != napi_ok) return BindingError(status, messages::property_key_failed(name));
      status = n.napi_set_property(env, object, key, js_value.value());
      if (status != napi_ok) return BindingError(status, messages::set_property_failed(name));
    }
    return object;
  });
}

// One body for both ignore methods. The client operation is a template argument, so each
// instantiation is a plain function that fits napi_callback and needs no callback data to know
// which operation to call.
template <lum_client::Result<void> (IpcClient::*Operation)(std::string_view)>
napi_value ignore_path(napi_env env, napi_callback_info info) noexcept {
  return run_method(env, [&]() -> Outcome<napi_value> {
    auto call = get_call_info<1>(env, info);
    if (!call.ok()) return call.error();
    auto path = read_string_arg(env, call.value().argv[0]);
    if (!path.ok()) return path.error();
    auto client = unwrap_client(env, call.value().self);
    if (!client.ok()) return client.error();
    // Returning means the request is written; the runner sends no reply.
    auto sent = (client.value()->*Operation)(path.value());
    if (!sent.ok()) return client_failure(sent.error());
    return undefined_value(env);
  });
}

// Runs for every construction of the class. During wrap_runner_client the flag is set, and
// returning null leaves the newly created object as the result of the construction. In all other
// cases, also when there is no state, it throws.
napi_value refuse_construction(napi_env env, napi_callback_info) noexcept {
  EnvState* state = existing_env_state(env);
  if (state && state->constructing_internally) return nullptr;
  napi().napi_throw_error(env, nullptr, messages::NO_CONSTRUCTOR.data());
  return nullptr;
}

// The order matters. The entry leaves the table before the client is deleted, so the table holds
// no dangling pointer, and release_if_orphaned comes last because it may free the state. The
// client is deleted even if no state or entry is found.
void finalize_runner_client(napi_env env, void* data, void*) noexcept {
  auto* client = static_cast<IpcClient*>(data);
  EnvState* state = existing_env_state(env);
  napi_ref reference = nullptr;
  if (state) {
    auto entry = state->wrapped_clients.find(client);
    if (entry != state->wrapped_clients.end()) {
      reference = entry->second;
      state->wrapped_clients.erase(entry);
    }
  }
  // Destroying the client closes its pipe: that is how the runner learns the
  // connection is over (there is no goodbye message).
  delete client;
  if (reference) napi().napi_delete_reference(env, reference);
  if (state) release_if_orphaned(state);
}

// The attributes a property gets by plain assignment in JavaScript: writable 1, enumerable 2 and
// configurable 4 add up to the 7 checked below.
constexpr napi_property_attributes METHOD_ATTRIBUTES =
    static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);
static_assert(METHOD_ATTRIBUTES == 7);

constexpr napi_property_descriptor method(const char* name, napi_callback callback) {
  return napi_property_descriptor{name, nullptr, callback, nullptr, nullptr, nullptr, METHOD_ATTRIBUTES, nullptr};
}

// In this order: it is the order of the prototype's own properties.
constexpr std::array<napi_property_descriptor, 5> METHODS = {
    method("disableCache", disable_cache),
    method("getEnv", get_env),
    method("getEnvs", get_envs),
    method("ignoreInput", ignore_path<&IpcClient::ignore_input>),
    method("ignoreOutput", ignore_path<&IpcClient::ignore_output>),
};

}  // namespace

// Each step runs only if the one before it succeeded, so the status in the error is that of the
// first failing step. The constructor is only returned; the caller has to store a reference to it
// for wrap_runner_client.
Outcome<napi_value> define_runner_client_class(napi_env env) {
  const NapiFunctions& n = napi();
  const std::string_view name = RUNNER_CLIENT_CLASS;
  napi_value constructor = nullptr;
  napi_status status =
      n.napi_define_class(env, name.data(), name.size(), refuse_construction, nullptr, 0, nullptr, &constructor);
  // The methods go onto the prototype in a second step. Handed to
  // napi_define_class they would carry a receiver check of the engine's own,
  // so a call with a foreign `this` would fail with the engine's TypeError
  // before the method could read its arguments and report its own error; and
  // they would come before `constructor` among the prototype's properties.
  napi_value prototype = nullptr;
  if (status == napi_ok) status = n.napi_get_named_property(env, constructor, "prototype", &prototype);
  if (status == napi_ok) status = n.napi_define_properties(env, prototype, METHODS.size(), METHODS.data());
  if (status != napi_ok) return BindingError(status, messages::register_class_failed(name));
  return constructor;
}

Outcome<napi_value> wrap_runner_client(napi_env env, std::unique_ptr<IpcClient> client) {
  const NapiFunctions& n = napi();
  EnvState* state = existing_env_state(env);
  napi_ref constructor_ref = nullptr;
  if (state) {
    auto found = state->constructor_refs.find(RUNNER_CLIENT_CLASS);
    if (found != state->constructor_refs.end()) constructor_ref = found->second;
  }
  // Reached when no class was registered in this environment or its reference could not be
  // created.
  if (!constructor_ref) return BindingError(napi_invalid_arg, std::string(messages::NO_CONSTRUCTOR_REF));
  napi_value constructor = nullptr;
  napi_status status = n.napi_get_reference_value(env, constructor_ref, &constructor);
  // The read can succeed and still give no value. The status is then napi_ok, which would make no
  // sense in an error, so napi_generic_failure takes its place.
  if (status != napi_ok || !constructor) {
    return BindingError(status != napi_ok ? status : napi_generic_failure, std::string(messages::CONSTRUCTOR_REF_FAILED));
  }
  napi_value instance = nullptr;
  // The flag is up only for this one call and is cleared before the status is looked at. If a
  // failure left it set, a later `new` from a script would get past refuse_construction.
  state->constructing_internally = true;
  status = n.napi_new_instance(env, constructor, 0, nullptr, &instance);
  state->constructing_internally = false;
  if (status != napi_ok) return BindingError(status, std::string(messages::CONSTRUCT_FAILED));
  napi_ref reference = nullptr;
  // The unique_ptr still owns the client during this call. If wrapping fails, the return destroys
  // the client and with it the connection; only after success is ownership released, so exactly
  // one side deletes it.
  status = n.napi_wrap(env, instance, client.get(), finalize_runner_client, nullptr, &reference);
  if (status != napi_ok) return BindingError(status, std::string(messages::WRAP_FAILED));
  // From here the instance owns the client; its finaliser destroys it.
  state->wrapped_clients.emplace(client.release(), reference);
  return instance;
}

}  // namespace lum_client_napi
