// The runner's placement service for one task (Windows, 64-bit): a thread
// serving a pipe of its own on which the task's 32-bit processes ask for
// their 64-bit children to be given the DLL, so that no helper process is
// started per creation (kit/placement.h says what crosses the pipe).
//
// Who is served: the pipe's only ACE is the current user's
// (UserOnlyPipeSecurity), it has one instance, made here before the task
// starts, and rejects remote clients; a connection is served only when its
// client is in the task's job (check_pipe_client), and the kit then wants
// the child in the job too, by the client's own handle, and the task's DLL.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quarn {
class UserOnlyPipeSecurity;
}

namespace quarn::runner {

class PlacementService {
 public:
  // Serves the processes of `job` (the handle is duplicated), placing the
  // 64-bit DLL `dll64`, on a pipe with the descriptor `security` (null: one
  // of its own). The Windows error code when it cannot start.
  static std::variant<std::unique_ptr<PlacementService>, DWORD> start(HANDLE job, const std::string& dll64,
                                                                      const UserOnlyPipeSecurity* security = nullptr);
  // Tells the thread to stop: a connection in progress is given up at its
  // next wait (its creation fails), and the thread ends by itself, without
  // being waited for.
  ~PlacementService();
  PlacementService(const PlacementService&) = delete;
  PlacementService& operator=(const PlacementService&) = delete;

  // The kit's settings payload that offers the service, for the root.
  const std::vector<std::uint8_t>& settings() const;

  struct State;

 private:
  explicit PlacementService(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace quarn::runner
