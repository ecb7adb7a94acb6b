// A 32-bit process asks the runner's placement service to place the 64-bit
// DLL into its 64-bit child: the request of the helper process
// (kit_core/helper_request.h) over the service's pipe, answered by a 4-byte
// Windows error code. One connection per creation; no process is started.
#include "internal.h"
#include "kit/phase_times.h"
#include "kit/placement.h"

namespace kit::windows {
namespace {

// The event of the last request, for the next one: ReadFile and WriteFile
// reset it as they begin, and every transfer on it has ended (or been waited
// out) before it is given back. Requests on several threads at once each
// take their own; the one left over when the process ends goes with it.
HANDLE spare_event = nullptr;

HANDLE take_event() {
  if (HANDLE e = InterlockedExchangePointer(&spare_event, nullptr)) return e;
  return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

void give_back_event(HANDLE e) {
  if (InterlockedCompareExchangePointer(&spare_event, e, nullptr) != nullptr) CloseHandle(e);
}

}  // namespace

DWORD ask_placement(const std::u16string& pipe, DWORD server_pid, HANDLE child, std::string_view dll64,
                    std::span<const std::uint8_t> payloads, DWORD wait_ms) {
  phase::Scope timed("kit-placement");
  const auto* name = reinterpret_cast<const wchar_t*>(pipe.c_str());
  const ULONGLONG deadline = GetTickCount64() + wait_ms;
  HANDLE connection = INVALID_HANDLE_VALUE;
  for (;;) {
    // Identification only: the service learns who asks, and cannot act as
    // this process's user with the connection.
    connection = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (connection != INVALID_HANDLE_VALUE) break;
    const DWORD err = GetLastError();
    // The service serves one creation at a time; another process's is in
    // progress.
    if (err != ERROR_PIPE_BUSY) return err;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return ERROR_TIMEOUT;
    if (!WaitNamedPipeW(name, DWORD(deadline - now))) {
      const DWORD waited = GetLastError();
      if (waited != ERROR_SEM_TIMEOUT && waited != ERROR_PIPE_BUSY) return waited;
    }
  }
  // Only the runner's own instance: another process serving the name could
  // answer "placed" for a child it never touched, which would then run
  // untraced.
  ULONG server = 0;
  if (server_pid != 0 && (!GetNamedPipeServerProcessId(connection, &server) || server != server_pid)) {
    CloseHandle(connection);
    return ERROR_ACCESS_DENIED;
  }
  std::vector<std::uint8_t> request =
      encode_helper_request(std::uint64_t(reinterpret_cast<std::uintptr_t>(child)), dll64, payloads);
  std::uint8_t reply[4] = {};
  // One event for both steps, and kept for the next request: every event
  // made or closed is a call to the system (under Wine, to its server).
  HANDLE io = take_event();
  DWORD err = io != nullptr ? NO_ERROR : GetLastError();
  if (err == NO_ERROR)
    err = kit::pipe_transfer(connection, true, request.data(), DWORD(request.size()), nullptr, wait_ms, io);
  if (err == NO_ERROR) err = kit::pipe_transfer(connection, false, reply, sizeof reply, nullptr, wait_ms, io);
  if (io != nullptr) give_back_event(io);
  CloseHandle(connection);
  if (err != NO_ERROR) return err;
  DWORD result;
  std::memcpy(&result, reply, 4);
  return result;
}

}  // namespace kit::windows

DWORD kit::ask_placement_service(const std::u16string& pipe, DWORD server_pid, HANDLE child, const std::string& dll64,
                                 DWORD wait_ms) {
  return windows::ask_placement(pipe, server_pid, child, dll64, {}, wait_ms);
}

std::vector<std::uint8_t> kit::placement_settings(const std::u16string& pipe, DWORD server_pid) {
  return encode_kit_settings({0, HelperFault::none, server_pid, pipe});
}

const GUID& kit::kit_settings_guid() {
  static const GUID guid = [] {
    GUID g;
    std::memcpy(&g, KIT_SETTINGS_GUID.data(), sizeof g);
    return g;
  }();
  return guid;
}

std::uint64_t kit::placement_request_size(const std::uint8_t* header) { return helper_request_size(header); }
