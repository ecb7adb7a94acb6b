#include "pipe_listening.h"

#include "quarn_shared/ipc/pipe_admission.h"

namespace quarn::runner {

HANDLE create_pipe_instance(const std::u16string& name, const quarn::UserOnlyPipeSecurity& security, bool first,
                            DWORD instances, DWORD buffer_bytes) {
  return CreateNamedPipeW(reinterpret_cast<const wchar_t*>(name.c_str()),
                          PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, instances,
                          buffer_bytes, buffer_bytes, 0, static_cast<SECURITY_ATTRIBUTES*>(security.attributes()));
}

namespace {

Arrived arrived_with(DWORD error) {
  switch (error) {
    case NO_ERROR:
    case ERROR_PIPE_CONNECTED: return {Arrival::Connected, NO_ERROR};
    case ERROR_NO_DATA: return {Arrival::WroteAndClosed, NO_ERROR};
    default: return {Arrival::Failed, error};
  }
}

}  // namespace

PendingConnect::PendingConnect(HANDLE instance, HANDLE event) : instance_(instance) {
  overlapped_.hEvent = event;
  ResetEvent(event);
  if (ConnectNamedPipe(instance, &overlapped_)) {
    arrived_ = {Arrival::Connected, NO_ERROR};
    return;
  }
  const DWORD error = GetLastError();
  pending_ = error == ERROR_IO_PENDING;
  if (!pending_) arrived_ = arrived_with(error);
}

PendingConnect::~PendingConnect() {
  if (pending_) give_up();
}

Arrived PendingConnect::finish() {
  if (!pending_) return arrived_;
  pending_ = false;
  DWORD unused = 0;
  arrived_ = arrived_with(GetOverlappedResult(instance_, &overlapped_, &unused, TRUE) ? NO_ERROR : GetLastError());
  return arrived_;
}

Arrived PendingConnect::give_up() {
  if (!pending_) return arrived_;
  CancelIoEx(instance_, &overlapped_);
  finish();
  // A client that came just before the cancel is given up all the same.
  arrived_ = {Arrival::Stopped, NO_ERROR};
  return arrived_;
}

Arrived await_client(HANDLE instance, HANDLE event, HANDLE stop) {
  PendingConnect connect(instance, event);
  if (connect.over()) return connect.finish();
  const HANDLE waits[2] = {event, stop};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) return connect.finish();
  return connect.give_up();
}

}  // namespace quarn::runner
