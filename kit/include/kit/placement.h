// The placement service: the runner's side of giving a 64-bit child of a
// 32-bit process of a task the DLL, without a helper process per creation.
//
// A 32-bit process cannot write into a 64-bit child. Where the runner offers
// this service, its 32-bit processes send the request that would otherwise go
// to a new helper process over the service's pipe instead, and the service,
// in the runner's own 64-bit process, places the DLL and the payloads with
// the 64-bit kit and replies with the Windows error code. The offer travels
// through the task as the kit's settings payload (kit_core/kit_settings.h),
// which the runner copies into the task's root; the kit hands it on to every
// child. A runner that offers nothing leaves its 32-bit processes starting
// the helper process, as before.
//
// What is admitted: the pipe is the current user's only (its only ACE), has
// one instance, made by this service first (no other process can answer on
// its name), and rejects remote clients. A connection is served only when
// the client process is in the task's job; the child's handle is duplicated
// out of the client, so the service gets no more access to the child than
// the client has, and the child must be in the job too and the DLL the
// task's own. Anything else is refused with ERROR_ACCESS_DENIED.
//
// The service is 64-bit only; asking it is possible from either bitness.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kit {

class PlacementService {
 public:
  // Starts serving `pipe_name` (\\.\pipe\ and a name no one uses yet) for the
  // processes of `job` (the handle is duplicated: the caller keeps its own),
  // placing the 64-bit DLL `dll64`, named by its full path, byte for byte as
  // the task's processes derive it from their payload. The Windows error
  // code; on success `out` holds the running service.
  static DWORD start(const std::u16string& pipe_name, HANDLE job, const std::string& dll64,
                     std::unique_ptr<PlacementService>& out);
  // Stops serving: a connection in progress is given up (its creation fails),
  // and the thread has ended when this returns.
  ~PlacementService();
  PlacementService(const PlacementService&) = delete;
  PlacementService& operator=(const PlacementService&) = delete;

  // The kit's settings payload that offers this service, for the runner to
  // copy into the task's root with DetourCopyPayloadToProcess under
  // settings_guid() while the kit creates it.
  const std::vector<std::uint8_t>& settings() const;
  static const GUID& settings_guid();

  struct State;

 private:
  explicit PlacementService(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// What a process of the task does (the kit's 32-bit create-with-DLL does it
// for each 64-bit child): asks the service on `pipe` to place `dll64` into
// `child`, a suspended 64-bit process this process created and holds a
// handle to, waiting at most `wait_ms` for the answer. The Windows error code.
DWORD ask_placement_service(const std::u16string& pipe, HANDLE child, const std::string& dll64, DWORD wait_ms);

}  // namespace kit
