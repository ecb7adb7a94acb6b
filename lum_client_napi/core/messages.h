/*
 * Supplies the wording for failures in two forms: constants for texts that never vary and
 * functions for those that include a name or a description. Conversion errors are built in two
 * steps, first describe_value for the received value, then not_a_string or not_a_boolean around
 * its result. The constants view string literals, so they stay valid for the whole run.
 */
#pragma once
// Texts of the binding's own failures. Those with a fixed wording are pinned
// here once; the conversion texts describe the value that was received.

#include <optional>
#include <string>
#include <string_view>

namespace lum_client_napi::messages {

inline constexpr std::string_view NO_CONSTRUCTOR = "Class contains no `constructor`, can not new it!";
inline constexpr std::string_view UNWRAP_FAILED =
    "Failed to unwrap exclusive reference of `RunnerClient` type from napi value";
inline constexpr std::string_view CALL_INFO_FAILED = "Failed to initialize napi function call.";
inline constexpr std::string_view GET_PROPERTY_FAILED = "Failed to get property";
// The closing comma and space belong to the text, and a test checks for them.
inline constexpr std::string_view NOT_AN_ENVS_QUERY = "Value is none of these types `String`, `GetEnvsPrefixQuery`, ";
// Starts with a space because it is appended directly to a finished sentence.
inline constexpr std::string_view TRACKED_SUFFIX = " on GetEnvOptions.tracked";
inline constexpr std::string_view UNDEFINED_FAILED = "Failed to create napi undefined value";
inline constexpr std::string_view OBJECT_FAILED = "Failed to create napi Object";
inline constexpr std::string_view STRING_FAILED = "Failed to create a JavaScript string from the value";
inline constexpr std::string_view OPTIONAL_FAILED = "Failed to convert the value into an optional value";
// Carries no name, unlike bad_value, which puts the variable's name into its text.
inline constexpr std::string_view BAD_NAME_IN_ENVS = "env name matched by getEnvs query is not valid UTF-8";
inline constexpr std::string_view NO_CONSTRUCTOR_REF = "Failed to get the constructor of class `RunnerClient`";
inline constexpr std::string_view CONSTRUCTOR_REF_FAILED =
    "Failed to get constructor reference of class `lum_client_napi::RunnerClient`";
inline constexpr std::string_view CONSTRUCT_FAILED = "Failed to construct class `lum_client_napi::RunnerClient`";
inline constexpr std::string_view WRAP_FAILED =
    "Failed to wrap native object of class `lum_client_napi::RunnerClient`";

// "{type}" or "{type} `{text}`", e.g. "Number `42`", "Undefined".
std::string describe_value(std::string_view type_name, std::optional<std::string_view> text);

// Expects the output of describe_value, not the raw value, and adds no quoting of its own.
std::string not_a_string(std::string_view description);
std::string not_a_boolean(std::string_view description);  // ends with TRACKED_SUFFIX
std::string bad_value(std::string_view name);              // env value for {name} is not valid UTF-8
// From here on the name is placed between backticks exactly as given, without escaping.
std::string register_function_failed(std::string_view name);
std::string register_export_failed(std::string_view name);
std::string register_class_failed(std::string_view name);
std::string property_key_failed(std::string_view name);
std::string set_property_failed(std::string_view name);

}  // namespace lum_client_napi::messages
