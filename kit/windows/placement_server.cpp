// The placement service's work for one request (kit/placement.h): the 64-bit
// kit doing for a 32-bit process of the task what a 64-bit parent does.
#include "internal.h"
#include "kit/phase_times.h"
#include "kit/placement.h"

DWORD kit::serve_placement_request(HANDLE client, HANDLE job, const std::string& dll64,
                                   std::span<const std::uint8_t> request) {
  phase::Scope timed("kit-placement-serve");
  const std::optional<HelperRequest> r = decode_helper_request(request);
  if (!r) return ERROR_INVALID_DATA;
  // Only the task's own DLL: the service places nothing else.
  if (r->dll != dll64) return ERROR_ACCESS_DENIED;
  HANDLE child = nullptr;
  if (!DuplicateHandle(client, reinterpret_cast<HANDLE>(std::uintptr_t(r->child_handle)), GetCurrentProcess(), &child,
                       0, FALSE, DUPLICATE_SAME_ACCESS))
    return GetLastError();
  BOOL in_job = FALSE;
  DWORD err = NO_ERROR;
  if (!IsProcessInJob(child, job, &in_job)) {
    err = GetLastError();
  } else if (!in_job) {
    err = ERROR_ACCESS_DENIED;
  } else {
    err = windows::add_dll_to_child(child, dll64.c_str(), r->payloads, {Mode::x64, 0});
  }
  CloseHandle(child);
  return err;
}
