/*
 * Compares the produced texts with literal expectations, in full for most and in parts for the
 * boolean and query texts.
 */
#include "messages.h"

#include <gtest/gtest.h>

namespace lum_client_napi::messages {
namespace {

// The size check comes first because the unsigned subtraction would wrap for a text shorter than
// the ending.
bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

TEST(Messages, TextsWithNames) {
  EXPECT_EQ(bad_value("PATH"), "env value for PATH is not valid UTF-8");
  EXPECT_EQ(register_function_failed("load"), "Failed to register function `load`");
  EXPECT_EQ(register_export_failed("load"), "Failed to register export `load`");
  EXPECT_EQ(register_class_failed("RunnerClient"), "Failed to register class `RunnerClient`");
  EXPECT_EQ(property_key_failed("A"), "Failed to create property key with `A`");
  EXPECT_EQ(set_property_failed("A"), "Failed to set property with field `A`");
}

TEST(Messages, ConversionTextsDescribeTheValue) {
  EXPECT_EQ(describe_value("Number", "42"), "Number `42`");
  EXPECT_EQ(describe_value("Undefined", std::nullopt), "Undefined");
  EXPECT_EQ(not_a_string("Number `42`"), "Failed to convert Number `42` into a string");
  // Only the ending and the presence of the description are fixed, so the wording between them can
  // change without failing this test.
  EXPECT_TRUE(ends_with(not_a_boolean("Null"), " on GetEnvOptions.tracked"));
  EXPECT_NE(not_a_boolean("Null").find("Null"), std::string::npos);
  // Guards the trailing comma and space, which are easily lost when the constant is edited.
  EXPECT_TRUE(ends_with(NOT_AN_ENVS_QUERY, "`GetEnvsPrefixQuery`, "));
}

}  // namespace
}  // namespace lum_client_napi::messages
