// PAYLOAD_GUID, CHANNEL_HANDLE_GUID and PROCESS_TABLE_GUID in the kit's own type, for the DLL and
// the runner.
#pragma once

#include <windows.h>

#include "quarn_shared/ipc/channel_handle_payload.h"
#include "quarn_shared/ipc/process_table_payload.h"
#include "quarn_shared/ipc/startup_payload.h"

namespace quarn {

constexpr GUID as_guid(const PayloadGuid& g) {
  return {g.Data1, g.Data2, g.Data3,
          {g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]}};
}

inline const GUID& payload_guid() {
  static constexpr GUID guid = as_guid(PAYLOAD_GUID);
  return guid;
}

inline const GUID& channel_handle_guid() {
  static constexpr GUID guid = as_guid(CHANNEL_HANDLE_GUID);
  return guid;
}

inline const GUID& process_table_guid() {
  static constexpr GUID guid = as_guid(PROCESS_TABLE_GUID);
  return guid;
}

}  // namespace quarn
