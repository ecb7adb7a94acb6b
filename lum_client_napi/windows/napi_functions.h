#pragma once
// Every Node-API function the project's addons call (lum_client_napi and
// quarn_runner_napi, which link this as lum_napi_host), in one list, bound at
// registration to the exports of the process that loaded the addon. Binding to the host
// module itself (instead of importing from a file named node.exe) lets a
// renamed or embedding host load the addon, and a host that lacks a function
// is told so once, by name, instead of crashing on first use.
//
// tests/check_binary.sh reads this list to check each name against the
// exports of the pinned node.exe.

#include <string>

#include <node_api.h>

#define LUM_NAPI_FUNCTIONS(X)            \
  X(napi_call_function)                   \
  X(napi_call_threadsafe_function)        \
  X(napi_coerce_to_string)                \
  X(napi_create_array_with_length)        \
  X(napi_create_double)                   \
  X(napi_create_error)                    \
  X(napi_create_external)                 \
  X(napi_create_function)                 \
  X(napi_create_object)                   \
  X(napi_create_reference)                \
  X(napi_create_string_utf8)              \
  X(napi_create_threadsafe_function)      \
  X(napi_define_class)                    \
  X(napi_define_properties)               \
  X(napi_delete_reference)                \
  X(napi_get_and_clear_last_exception)    \
  X(napi_get_array_length)                \
  X(napi_get_boolean)                     \
  X(napi_get_cb_info)                     \
  X(napi_get_element)                     \
  X(napi_get_instance_data)               \
  X(napi_get_named_property)              \
  X(napi_get_null)                        \
  X(napi_get_reference_value)             \
  X(napi_get_undefined)                   \
  X(napi_get_value_bool)                  \
  X(napi_get_value_double)                \
  X(napi_get_value_external)              \
  X(napi_get_value_string_utf8)           \
  X(napi_is_array)                        \
  X(napi_is_exception_pending)            \
  X(napi_new_instance)                    \
  X(napi_release_threadsafe_function)     \
  X(napi_set_element)                     \
  X(napi_set_instance_data)               \
  X(napi_set_named_property)              \
  X(napi_set_property)                    \
  X(napi_throw)                           \
  X(napi_throw_error)                     \
  X(napi_typeof)                          \
  X(napi_unwrap)                          \
  X(napi_wrap)

namespace lum_client_napi {

struct NapiFunctions {
#define LUM_NAPI_SLOT(name) decltype(&::name) name = nullptr;
  LUM_NAPI_FUNCTIONS(LUM_NAPI_SLOT)
#undef LUM_NAPI_SLOT
};

// The table, complete, or nothing; `missing` names the first function the
// host does not export.
struct NapiBinding {
  const NapiFunctions* functions;
  const char* missing;
};

// The host's napi_throw_error on its own, to report a missing function when
// the table cannot be bound; nullptr if the host lacks that too.
decltype(&::napi_throw_error) host_throw_error();

// Resolved on the first call (thread-safe: workers may register at once) and
// then only read.
const NapiBinding& bind_napi();

// For an addon's napi_register_module_v1: binds the table, or else makes the
// addon's require() throw "ADDON: the host process does not export the
// Node-API function X" (and says it on standard error where the host lacks
// even napi_throw_error, so that the reason is not lost). True when bound.
bool bind_napi_or_throw(napi_env env, const char* addon);

// The bound table; valid once bind_napi() has succeeded, which registration
// checks before anything else runs.
inline const NapiFunctions& napi() { return *bind_napi().functions; }

// The UTF-8 of a JavaScript string into out: napi_ok, or the status of the
// call that failed (a value that is not a string gives napi_string_expected).
napi_status read_utf8(napi_env env, napi_value value, std::string& out);

}  // namespace lum_client_napi
