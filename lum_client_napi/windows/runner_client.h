#pragma once
// The JavaScript class RunnerClient: instances are made only by `load`, each
// owning one connection to the runner until it is garbage-collected.

#include <memory>

#include <node_api.h>

#include "binding_error.h"
#include "lum_client/ipc_client.h"

namespace lum_client_napi {

inline constexpr const char* RUNNER_CLIENT_CLASS = "RunnerClient";

// napi_define_class with the method table; the constructor refuses `new`.
Outcome<napi_value> define_runner_client_class(napi_env env);

// A new instance owning `client`. On failure the client is destroyed (its
// pipe closed) before the error is returned.
Outcome<napi_value> wrap_runner_client(napi_env env, std::unique_ptr<lum_client::IpcClient> client);

}  // namespace lum_client_napi
