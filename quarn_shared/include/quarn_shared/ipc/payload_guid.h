// PAYLOAD_GUID in the kit's own type, for the DLL and the runner.
#pragma once

#include <windows.h>

#include "quarn_shared/ipc/startup_payload.h"

namespace quarn {

inline const GUID& payload_guid() {
  static constexpr GUID guid = {PAYLOAD_GUID.Data1, PAYLOAD_GUID.Data2, PAYLOAD_GUID.Data3,
                                {PAYLOAD_GUID.Data4[0], PAYLOAD_GUID.Data4[1], PAYLOAD_GUID.Data4[2],
                                 PAYLOAD_GUID.Data4[3], PAYLOAD_GUID.Data4[4], PAYLOAD_GUID.Data4[5],
                                 PAYLOAD_GUID.Data4[6], PAYLOAD_GUID.Data4[7]}};
  return guid;
}

}  // namespace quarn
