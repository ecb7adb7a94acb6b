// Test support: a strict JSON syntax check (RFC 8259), for the manifest's
// tests and its fuzzer.
#pragma once

#include <string>
#include <string_view>

namespace quarn::test_support {

// Empty when `text` is one valid JSON value (surrounded by white space at
// most); else what is wrong and where.
std::string json_error(std::string_view text);

}  // namespace quarn::test_support
