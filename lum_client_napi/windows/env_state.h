#pragma once
// What the binding keeps per JavaScript environment (the main thread and each
// worker that loads the addon has its own napi_env, its own class and its own
// clients). Hung on the environment with napi_set_instance_data, so nothing
// here is shared between threads and nothing needs a lock.

#include <string>
#include <unordered_map>

#include <node_api.h>

#include "lum_client/ipc_client.h"

namespace lum_client_napi {

struct EnvState {
  // Class name -> strong reference to its constructor in this environment.
  std::unordered_map<std::string, napi_ref> constructor_refs;
  // Set only while wrap_runner_client creates an instance, so that the class
  // constructor can tell that call apart from `new RunnerClient()` in JS.
  bool constructing_internally = false;
  // Every live client of this environment -> the reference napi_wrap returned.
  std::unordered_map<lum_client::IpcClient*, napi_ref> wrapped_clients;
  // The environment finalised its instance data while clients were still
  // wrapped; the last client finaliser frees the state.
  bool environment_gone = false;
};

// The state of `env`, created and attached on first use; nullptr if Node-API
// refused to attach it.
EnvState* env_state(napi_env env);

// The state if one is attached, else nullptr (used by finalisers, which must
// not create one).
EnvState* existing_env_state(napi_env env);

// Called after a client's entry has been removed: frees an orphaned state.
void release_if_orphaned(EnvState* state);

}  // namespace lum_client_napi
