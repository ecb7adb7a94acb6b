// Why a program could not be started; portable, so that the decision is
// tested natively.
#pragma once

#include <cstdint>

namespace quarn::runner {

enum class StartFailure {
  NotFound,            // no such file or folder, or a name that cannot be one
  NotAWindowsProgram,  // a file, but no executable the system can start
  Other,               // access denied, out of resources, ...
};

// The kind of a Win32 error code from CreateProcessW.
StartFailure classify_start_error(std::uint32_t code);

}  // namespace quarn::runner
