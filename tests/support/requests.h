// Test support: a runner pipe request spelled out byte by byte, as a tool in
// the task would send it, so that a test of the pipe's guards does not build
// its requests with the very encoder the runner decodes.
#pragma once

#include <cstdint>
#include <string>

namespace quarn::test_support {

// The framed request: the u32 length prefix, the tag, the text's byte count
// and its UTF-16LE units (`text` is ASCII), and for GetEnv (tag 2) the
// tracked flag, set.
std::string framed_request(std::uint32_t tag, const std::string& text);

}  // namespace quarn::test_support
