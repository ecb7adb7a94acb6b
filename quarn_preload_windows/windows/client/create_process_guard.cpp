#include "windows/client/create_process_guard.h"

#include <windows.h>

namespace quarn::client {

namespace {
DWORD guard_slot = TLS_OUT_OF_INDEXES;
}

bool create_process_guard_init() {
  guard_slot = TlsAlloc();
  return guard_slot != TLS_OUT_OF_INDEXES;
}

CreateCall* create_process_guard_current() {
  const DWORD error = GetLastError();
  auto* call = static_cast<CreateCall*>(TlsGetValue(guard_slot));
  SetLastError(error);
  return call;
}

void create_process_guard_set(CreateCall* call) {
  const DWORD error = GetLastError();
  TlsSetValue(guard_slot, call);
  SetLastError(error);
}

}  // namespace quarn::client
