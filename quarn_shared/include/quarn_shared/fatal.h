// The one way the tracing side ends a process on a failure that makes tracing
// impossible (a bad channel, a malformed payload, memory exhaustion).
#pragma once

#include <string_view>

namespace quarn {

// Writes a diagnostic containing `message` (UTF-8) to standard error and ends
// the process at once. On Windows the end is a fail-fast with code 7
// (FAST_FAIL_FATAL_APP_EXIT): it runs inside DllMain, before the program's
// own code, so nothing may be unwound, no CRT stdio used and no loader lock
// taken; the process's exit status is 0xC0000409. Elsewhere the process
// aborts (SIGABRT).
[[noreturn]] void fatal_exit(std::string_view message);

// The prefix of every diagnostic, so that a user can tell who ended the
// process. A program names itself once, before anything can fail (the tracing
// DLL first thing at process attach); `prefix` must live as long as the
// process, a string literal say. One that never names itself is "quarn: ".
void set_fatal_prefix(std::string_view prefix);
std::string_view fatal_prefix();

}  // namespace quarn
