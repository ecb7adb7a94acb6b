// Keeping the thread's last error and last status across our own Windows
// calls. A hook must leave both as the intercepted call leaves them, but
// recording calls functions that set them (GetFinalPathNameByHandleW sets the
// error and, through RtlNtStatusToDosError, the status a program reads with
// RtlGetLastNtStatus).
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstddef>

namespace quarn {

// The thread's last error and last status as they are at one moment, to be
// put back later.
class LastError {
 public:
  static LastError now() { return LastError(GetLastError(), *last_status()); }
  void restore() const {
    *last_status() = status_;
    SetLastError(error_);
  }

 private:
  LastError(DWORD error, LONG status) : error_(error), status_(status) {}
  // TEB.LastStatusValue: no function sets it alone, so it is put back where
  // the TEB keeps it (the same offset on every Windows since NT 4).
#if defined(_WIN64)
  static constexpr std::size_t LAST_STATUS_OFFSET = 0x1250;
#else
  static constexpr std::size_t LAST_STATUS_OFFSET = 0xBF4;
#endif
  static LONG* last_status() {
    // GCC 12 takes mingw-w64's segment read in NtCurrentTeb for an access to
    // an empty array and warns; the read is the TEB's own address.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
    auto* teb = reinterpret_cast<std::byte*>(NtCurrentTeb());
#pragma GCC diagnostic pop
    return reinterpret_cast<LONG*>(teb + LAST_STATUS_OFFSET);
  }
  DWORD error_;
  LONG status_;
};

// Both kept across a scope.
class KeepLastError {
 public:
  KeepLastError() : saved_(LastError::now()) {}
  ~KeepLastError() { saved_.restore(); }
  KeepLastError(const KeepLastError&) = delete;
  KeepLastError& operator=(const KeepLastError&) = delete;

 private:
  LastError saved_;
};

}  // namespace quarn
