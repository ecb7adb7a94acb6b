#pragma once
// The client reports operating-system errors in the one form the whole project
// uses: the system's message, then " (os error {code})".

#include "lum_ipc_str/os_error.h"

namespace lum_client {

using lum_ipc_str::format_os_error;
using lum_ipc_str::os_error_text;

}  // namespace lum_client
