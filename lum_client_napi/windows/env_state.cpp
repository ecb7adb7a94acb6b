#include "env_state.h"

#include "napi_functions.h"

namespace lum_client_napi {

namespace {

void finalize_env_state(napi_env, void* data, void*) noexcept {
  auto* state = static_cast<EnvState*>(data);
  // The constructor references are left to the host: it deletes whatever
  // references remain when it tears an environment down, and deleting them
  // here as well could delete them twice.
  state->constructor_refs.clear();
  // Clients still wrapped keep a pointer to this state through the
  // environment; their finalisers come later and free it.
  if (!state->wrapped_clients.empty()) {
    state->environment_gone = true;
    return;
  }
  delete state;
}

}  // namespace

EnvState* existing_env_state(napi_env env) {
  void* data = nullptr;
  if (napi().napi_get_instance_data(env, &data) != napi_ok) return nullptr;
  return static_cast<EnvState*>(data);
}

EnvState* env_state(napi_env env) {
  if (EnvState* state = existing_env_state(env)) return state;
  auto* state = new EnvState();
  if (napi().napi_set_instance_data(env, state, finalize_env_state, nullptr) != napi_ok) {
    delete state;
    return nullptr;
  }
  return state;
}

void release_if_orphaned(EnvState* state) {
  if (state->environment_gone && state->wrapped_clients.empty()) delete state;
}

}  // namespace lum_client_napi
