// The one way the placement service and its clients move bytes over the
// pipe: overlapped, so that neither side can be held for ever by the other.
#include "internal.h"
#include "kit/placement.h"

namespace kit {

DWORD pipe_read(HANDLE pipe, void* data, DWORD capacity, DWORD at_least, DWORD* got, HANDLE cancel, DWORD wait_ms,
                HANDLE event) {
  return pipe_io(pipe, false, data, capacity, at_least, got, cancel, wait_ms, event);
}

DWORD pipe_transfer(HANDLE pipe, bool write, void* data, DWORD n, HANDLE cancel, DWORD wait_ms, HANDLE event) {
  DWORD moved = 0;
  return pipe_io(pipe, write, data, n, n, &moved, cancel, wait_ms, event);
}

DWORD pipe_io(HANDLE pipe, bool write, void* data, DWORD capacity, DWORD at_least, DWORD* moved_out, HANDLE cancel,
              DWORD wait_ms, HANDLE event) {
  HANDLE own = nullptr;
  if (event == nullptr && (event = own = CreateEventW(nullptr, TRUE, FALSE, nullptr)) == nullptr) return GetLastError();
  auto* bytes = static_cast<std::uint8_t*>(data);
  DWORD err = NO_ERROR, moved = 0;
  while (moved < at_least && err == NO_ERROR) {
    // ReadFile and WriteFile reset the event themselves when they begin, and
    // a transfer that completes at once (a small write, a read of what has
    // arrived) needs no wait: under Wine each of those calls is a round trip
    // to its server.
    OVERLAPPED o{};
    o.hEvent = event;
    const BOOL done = write ? WriteFile(pipe, bytes + moved, capacity - moved, nullptr, &o)
                            : ReadFile(pipe, bytes + moved, capacity - moved, nullptr, &o);
    if (!done) {
      if ((err = GetLastError()) != ERROR_IO_PENDING) break;
      err = NO_ERROR;
      const HANDLE waits[2] = {event, cancel};
      const DWORD woke = WaitForMultipleObjects(cancel != nullptr ? 2 : 1, waits, FALSE, wait_ms);
      if (woke != WAIT_OBJECT_0) {
        err = woke == WAIT_TIMEOUT ? ERROR_TIMEOUT : woke == WAIT_FAILED ? GetLastError() : ERROR_OPERATION_ABORTED;
        // The system may still write into `data` until the cancelled call has
        // ended: wait for it before the buffer goes.
        CancelIoEx(pipe, &o);
        DWORD ignored = 0;
        GetOverlappedResult(pipe, &o, &ignored, TRUE);
        break;
      }
    }
    DWORD got = 0;
    if (!GetOverlappedResult(pipe, &o, &got, FALSE)) {
      err = GetLastError();
    } else if (got == 0) {
      err = ERROR_BROKEN_PIPE;  // a read that ends at the other side's close
    }
    moved += got;
  }
  if (own != nullptr) CloseHandle(own);
  if (moved_out != nullptr) *moved_out = moved;
  return err;
}

}  // namespace kit
