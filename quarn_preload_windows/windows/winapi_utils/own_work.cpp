#include "windows/winapi_utils/own_work.h"

#include <windows.h>

namespace quarn {

std::atomic<int> g_own_work_threads{0};

namespace {
// A TlsAlloc slot, as the create-process guard's (see there why not thread_local).
DWORD own_work_slot = TLS_OUT_OF_INDEXES;

void set_slot(void* value) {
  const DWORD error = GetLastError();
  TlsSetValue(own_work_slot, value);
  SetLastError(error);
}
}  // namespace

bool own_work_init() {
  own_work_slot = TlsAlloc();
  return own_work_slot != TLS_OUT_OF_INDEXES;
}

void own_work_begin() {
  // The count first: a thread whose slot is set always finds it non-zero.
  g_own_work_threads.fetch_add(1, std::memory_order_relaxed);
  set_slot(reinterpret_cast<void*>(1));
}

void own_work_end() {
  set_slot(nullptr);
  g_own_work_threads.fetch_sub(1, std::memory_order_relaxed);
}

bool own_work_slot_set() {
  if (own_work_slot == TLS_OUT_OF_INDEXES) return false;
  const DWORD error = GetLastError();
  const bool set = TlsGetValue(own_work_slot) != nullptr;
  SetLastError(error);
  return set;
}

}  // namespace quarn
