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

bool create_process_guard_active() {
  const DWORD error = GetLastError();
  const bool active = TlsGetValue(guard_slot) != nullptr;
  SetLastError(error);
  return active;
}

void create_process_guard_set(bool active) {
  const DWORD error = GetLastError();
  // Any non-null value marks the thread; its meaning is only "inside".
  TlsSetValue(guard_slot, active ? reinterpret_cast<void*>(1) : nullptr);
  SetLastError(error);
}

}  // namespace quarn::client
