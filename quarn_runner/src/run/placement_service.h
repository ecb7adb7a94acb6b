// The runner's placement service for one task (Windows, 64-bit): a pipe of
// its own on which the task's 32-bit processes ask for their 64-bit children
// to be given the DLL, so that no helper process is started per creation
// (kit/placement.h says what crosses the pipe).
//
// Its one instance is made before the task starts, and the runner pipe's
// listener waits for its first client beside its own; only then is the
// service's thread started (most tasks have no 32-bit process and never
// pay for it), which serves that client and every later one. A request is
// always served or fails its creation: the instance is there from the start.
//
// Who is served: the pipe's only ACE is the current user's
// (UserOnlyPipeSecurity), it has one instance and rejects remote clients; a
// connection is served only when its client is in the task's job
// (check_pipe_client), and the kit then wants the child in the job too, by
// the client's own handle, and the task's DLL.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "pipe_listening.h"

namespace quarn::runner {

class PlacementService {
 public:
  // The service's pipe for placing the 64-bit DLL `dll64`, with the
  // descriptor `security`, and its offer; nobody is served yet. The Windows
  // error code when the pipe cannot be made.
  static std::variant<std::unique_ptr<PlacementService>, DWORD> open(const std::string& dll64,
                                                                     const UserOnlyPipeSecurity& security);
  // Tells the thread, if there is one, to stop: a connection in progress is
  // given up at its next wait (its creation fails), and the thread ends by
  // itself, without being waited for.
  ~PlacementService();
  PlacementService(const PlacementService&) = delete;
  PlacementService& operator=(const PlacementService&) = delete;

  // The kit's settings payload that offers the service, for the root.
  const std::vector<std::uint8_t>& settings() const;
  // The pipe's instance, for the first connect (made by the thread that
  // waits for it: a pending connect ends with the thread that made it).
  HANDLE instance() const;
  // The processes of `job` are served from now on (it is duplicated);
  // until then every request is refused.
  DWORD admit_job(HANDLE job);
  // Starts the service's thread once the first connect is over (`first`,
  // its outcome). Called once. A thread that cannot be started closes the
  // pipe: its clients' creations fail (the pipe is gone) rather than go
  // unserved.
  void serve_from(Arrived first);

  struct State;

 private:
  explicit PlacementService(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace quarn::runner
