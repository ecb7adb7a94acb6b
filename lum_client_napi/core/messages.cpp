/*
 * Builds the variable error texts by joining fixed pieces around a name or a value description;
 * each function returns a new string and keeps no state.
 */
#include "messages.h"

namespace lum_client_napi::messages {

namespace {
// The third piece may be left out. The result owns its bytes, so the views passed in need to last
// only for the call.
std::string cat(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size());
  out.append(a).append(b).append(c);
  return out;
}
}  // namespace

std::string describe_value(std::string_view type_name, std::optional<std::string_view> text) {
  if (!text) return std::string(type_name);
  // The inner string is a temporary that lives until the outer call returns. Number and 42 give
  // Number `42`.
  return cat(type_name, " `", cat(*text, "`"));
}

std::string not_a_string(std::string_view description) {
  return cat("Failed to convert ", description, " into a string");
}

// Nested because cat joins at most three pieces and this text has four.
std::string not_a_boolean(std::string_view description) {
  return cat(cat("Failed to convert ", description, " into a boolean"), TRACKED_SUFFIX);
}

std::string bad_value(std::string_view name) { return cat("env value for ", name, " is not valid UTF-8"); }
std::string register_function_failed(std::string_view name) { return cat("Failed to register function `", name, "`"); }
std::string register_export_failed(std::string_view name) { return cat("Failed to register export `", name, "`"); }
std::string register_class_failed(std::string_view name) { return cat("Failed to register class `", name, "`"); }
std::string property_key_failed(std::string_view name) { return cat("Failed to create property key with `", name, "`"); }
std::string set_property_failed(std::string_view name) { return cat("Failed to set property with field `", name, "`"); }

}  // namespace lum_client_napi::messages
