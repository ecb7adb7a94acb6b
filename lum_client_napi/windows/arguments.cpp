#include "arguments.h"

#include <optional>

#include "messages.h"
#include "napi_functions.h"

namespace lum_client_napi {

namespace {

// The views point at string literals, so they stay valid after the return. A value outside the
// listed types ends up as "Unknown".
std::string_view type_name(napi_valuetype type) {
  switch (type) {
    case napi_undefined: return "Undefined";
    case napi_null: return "Null";
    case napi_boolean: return "Boolean";
    case napi_number: return "Number";
    case napi_string: return "String";
    case napi_symbol: return "Symbol";
    case napi_object: return "Object";
    case napi_function: return "Function";
    case napi_external: return "External";
    case napi_bigint: return "BigInt";
  }
  return "Unknown";
}

// "Number `42`", "Object", ... Only primitives that turn into text without
// running JavaScript (numbers, booleans, bigints) show their text.
std::string describe(napi_env env, napi_value value) {
  const NapiFunctions& n = napi();
  napi_valuetype type = napi_undefined;
  if (n.napi_typeof(env, value, &type) != napi_ok) return "a value";
  std::optional<std::string> text;
  if (type == napi_number || type == napi_boolean || type == napi_bigint) {
    napi_value as_string = nullptr;
    std::size_t length = 0;
    if (n.napi_coerce_to_string(env, value, &as_string) == napi_ok &&
        n.napi_get_value_string_utf8(env, as_string, nullptr, 0, &length) == napi_ok) {
      // One byte more for the terminator Node-API writes: 42 has length 2, so the buffer is 3
      // bytes and is cut back to 2. If a step fails, `text` stays empty and only the type name is
      // passed on.
      std::string buffer(length + 1, '\0');
      if (n.napi_get_value_string_utf8(env, as_string, buffer.data(), buffer.size(), &length) == napi_ok) {
        buffer.resize(length);
        text = std::move(buffer);
      }
    }
  }
  return messages::describe_value(type_name(type), text);
}

}  // namespace

Outcome<std::string> read_string_arg(napi_env env, napi_value value) {
  std::string text;
  const napi_status status = read_utf8(env, value, text);
  if (status != napi_ok) return BindingError(status, messages::not_a_string(describe(env, value)));
  return text;
}

Outcome<bool> read_env_options(napi_env env, napi_value value) {
  const NapiFunctions& n = napi();
  napi_valuetype type = napi_undefined;
  napi_status status = n.napi_typeof(env, value, &type);
  if (status != napi_ok) return BindingError(status, std::string(messages::OPTIONAL_FAILED));
  // This has to come before the property read, which fails on undefined and null.
  if (type == napi_undefined || type == napi_null) return true;
  // Any other value, a primitive too, is read as the record: a number has no
  // `tracked` and so means the default.
  napi_value tracked = nullptr;
  status = n.napi_get_named_property(env, value, "tracked", &tracked);
  if (status != napi_ok) return BindingError(status, std::string(messages::GET_PROPERTY_FAILED));
  status = n.napi_typeof(env, tracked, &type);
  if (status != napi_ok) return BindingError(status, std::string());
  // Only a missing `tracked` means the default here. A null or 0 goes on to the boolean read and
  // fails, although null is accepted for the argument as a whole.
  if (type == napi_undefined) return true;
  bool flag = true;
  status = n.napi_get_value_bool(env, tracked, &flag);
  if (status != napi_ok) return BindingError(status, messages::not_a_boolean(describe(env, tracked)));
  return flag;
}

Outcome<lum_client::EnvsQuery> read_envs_query(napi_env env, napi_value value) {
  const NapiFunctions& n = napi();
  const BindingError neither(napi_invalid_arg, std::string(messages::NOT_AN_ENVS_QUERY));
  napi_valuetype type = napi_undefined;
  if (n.napi_typeof(env, value, &type) != napi_ok) return neither;
  if (type == napi_string) {
    Outcome<std::string> text = read_string_arg(env, value);
    if (!text.ok()) return text.error();
    return lum_client::EnvsQuery{lum_client::EnvsQuery::Kind::Text, std::move(text.value())};
  }
  // A function has a type of its own and is refused here, even if it carries a `prefix`.
  if (type != napi_object) return neither;
  // Whatever goes wrong with `prefix` is reported as the one message above; a
  // getter's exception stays pending and still wins when this is thrown.
  napi_value prefix = nullptr;
  if (n.napi_get_named_property(env, value, "prefix", &prefix) != napi_ok) return neither;
  napi_valuetype prefix_type = napi_undefined;
  if (n.napi_typeof(env, prefix, &prefix_type) != napi_ok || prefix_type == napi_undefined) return neither;
  Outcome<std::string> text = read_string_arg(env, prefix);
  if (!text.ok()) return neither;
  return lum_client::EnvsQuery{lum_client::EnvsQuery::Kind::Prefix, std::move(text.value())};
}

}  // namespace lum_client_napi
