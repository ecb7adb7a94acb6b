#include "start_failure.h"

namespace quarn::runner {

StartFailure classify_start_error(std::uint32_t code) {
  switch (code) {
    case 2:    // ERROR_FILE_NOT_FOUND
    case 3:    // ERROR_PATH_NOT_FOUND
    case 15:   // ERROR_INVALID_DRIVE
    case 123:  // ERROR_INVALID_NAME
    case 267:  // ERROR_DIRECTORY
      return StartFailure::NotFound;
    case 11:   // ERROR_BAD_FORMAT
    case 129:  // ERROR_CHILD_NOT_COMPLETE: cannot be run in Win32 mode
    case 191:  // ERROR_INVALID_EXE_SIGNATURE
    case 192:  // ERROR_EXE_MARKED_INVALID
    case 193:  // ERROR_BAD_EXE_FORMAT
    case 216:  // ERROR_EXE_MACHINE_TYPE_MISMATCH
      return StartFailure::NotAWindowsProgram;
    default:
      return StartFailure::Other;
  }
}

}  // namespace quarn::runner
