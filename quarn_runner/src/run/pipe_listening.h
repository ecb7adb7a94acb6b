// What the task's pipes (the runner pipe, the placement service's) share on
// the server's side (Windows): instances made alike, with the task's
// user-only descriptor, local clients only, overlapped and in byte mode; and
// the wait for a client that also watches a stop event, so that no thread
// stays blocked in a connect once the task ends.
#pragma once

#include <windows.h>

#include <string>

namespace quarn {
class UserOnlyPipeSecurity;
}

namespace quarn::runner {

// An instance of the pipe `name` (\\.\pipe\...), of at most `instances`
// (PIPE_UNLIMITED_INSTANCES: any number), with buffers of `buffer_bytes`.
// `first`: FILE_FLAG_FIRST_PIPE_INSTANCE, so that a name someone else has
// made already fails (ERROR_ACCESS_DENIED) and is never served under.
// INVALID_HANDLE_VALUE with the last error set when it cannot be made.
HANDLE create_pipe_instance(const std::u16string& name, const quarn::UserOnlyPipeSecurity& security, bool first,
                            DWORD instances, DWORD buffer_bytes);

enum class Arrival {
  Connected,       // a client is connected
  WroteAndClosed,  // a client came, wrote and closed before the connect
                   // returned (ERROR_NO_DATA): what it wrote can still be read
  Stopped,         // the stop event was set: the connect is given up
  Failed,          // the connect failed: `error`
};

struct Arrived {
  Arrival arrival = Arrival::Failed;
  DWORD error = 0;
};

// One overlapped connect on a server instance, for a thread that waits for
// it among other events. Nothing is closed here.
class PendingConnect {
 public:
  // Starts the connect; `event` (manual reset) is set when it completes.
  PendingConnect(HANDLE instance, HANDLE event);
  PendingConnect(const PendingConnect&) = delete;
  PendingConnect& operator=(const PendingConnect&) = delete;
  // Gives a connect still pending up, waiting for the cancel to land (the
  // OVERLAPPED must outlive the I/O).
  ~PendingConnect();

  // Over already when made: a client was there first, or the call failed.
  bool over() const { return !pending_; }
  // The outcome once `event` is set (or at once when over()).
  Arrived finish();
  // The outcome when waiting ends for another reason: the connect given up
  // (Stopped) when it is still pending.
  Arrived give_up();

 private:
  HANDLE instance_;
  OVERLAPPED overlapped_{};
  bool pending_ = false;
  Arrived arrived_;
};

// Waits for a client on `instance` (its connect signalling `event`) or for
// `stop`, whichever comes first.
Arrived await_client(HANDLE instance, HANDLE event, HANDLE stop);

}  // namespace quarn::runner
