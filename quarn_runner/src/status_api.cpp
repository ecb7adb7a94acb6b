// The C interface's status names and version.
#include "quarn_runner/quarn_runner.h"
#include "quarn_version/version.h"

extern "C" {

// Each name is a string literal, so the pointer stays valid for the life of the loaded library and
// the caller must not free it.
const char* quarn_status_name(quarn_status status) {
  switch (status) {
    case QUARN_OK: return "QUARN_OK";
    case QUARN_ERR_INVALID_ARGUMENT: return "QUARN_ERR_INVALID_ARGUMENT";
    case QUARN_ERR_BAD_HANDLE: return "QUARN_ERR_BAD_HANDLE";
    case QUARN_ERR_UNSUPPORTED: return "QUARN_ERR_UNSUPPORTED";
    case QUARN_ERR_OS: return "QUARN_ERR_OS";
    case QUARN_ERR_CHANNEL: return "QUARN_ERR_CHANNEL";
    case QUARN_ERR_PROGRAM_NOT_FOUND: return "QUARN_ERR_PROGRAM_NOT_FOUND";
    case QUARN_ERR_CANNOT_START: return "QUARN_ERR_CANNOT_START";
    case QUARN_ERR_NO_DIRECTORY: return "QUARN_ERR_NO_DIRECTORY";
    case QUARN_ERR_TRACING: return "QUARN_ERR_TRACING";
    case QUARN_ERR_STATE: return "QUARN_ERR_STATE";
    case QUARN_ERR_NO_MEMORY: return "QUARN_ERR_NO_MEMORY";
    case QUARN_ERR_INTERNAL: return "QUARN_ERR_INTERNAL";
  }
  // A number outside the listed cases falls out of the switch to here, so the result is never null
  // and can go straight into a message.
  return "unknown status";
}

// Gives the value compiled into the library, which can differ from the one a caller was built
// with.
uint32_t quarn_runner_version(void) { return QUARN_RUNNER_VERSION; }

const char* quarn_runner_version_string(void) { return QUARN_PRODUCT_VERSION; }

}  // extern "C"
