#pragma once
// Conversion of the methods' JavaScript arguments. Each conversion either
// yields the native value or the BindingError the method throws; none of them
// runs JavaScript except through property reads (a getter may run and throw,
// and its exception then stays pending and wins).

#include <string>

#include <node_api.h>

#include "binding_error.h"
#include "lum_client/wire.h"

namespace lum_client_napi {

// A string argument as the UTF-8 Node-API gives for it.
Outcome<std::string> read_string_arg(napi_env env, napi_value value);

// The `tracked` flag of an optional GetEnvOptions: true unless `tracked` is
// exactly false.
Outcome<bool> read_env_options(napi_env env, napi_value value);

// A string (query kind Text) or an object with a string `prefix` (kind Prefix).
Outcome<lum_client::EnvsQuery> read_envs_query(napi_env env, napi_value value);

}  // namespace lum_client_napi
