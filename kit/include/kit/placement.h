// Placement for the 64-bit children of 32-bit processes without a helper
// process per creation: the kit's two ends of it.
//
// A 32-bit process cannot write into a 64-bit child. Where the runner offers
// a placement service, its 32-bit processes send the request that would
// otherwise go to a new helper process (kit_core/helper_request.h) over the
// service's pipe, and the service, a 64-bit process of the runner's, places
// the DLL and the payloads with the 64-bit kit and replies with the 4-byte
// Windows error code. The offer travels through the task as the kit's
// settings payload (kit_core/kit_settings.h), which the runner copies into
// the task's root; the kit hands it on to every child. A runner that offers
// nothing leaves its 32-bit processes starting the helper process, as before.
//
// The runner owns the pipe (who may connect: the task's processes only); the
// kit gives it what crosses the pipe and the placement itself.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kit {

// The kit's settings payload that offers the service on `pipe` (\\.\pipe\...),
// served by process `server_pid`: for the runner to copy into the task's root
// with DetourCopyPayloadToProcess under kit_settings_guid() while the kit
// creates it.
std::vector<std::uint8_t> placement_settings(const std::u16string& pipe, DWORD server_pid);
const GUID& kit_settings_guid();

// A request: its first PLACEMENT_REQUEST_HEADER_SIZE bytes give the size of
// the whole (placement_request_size); a service refuses one larger than
// MAX_PLACEMENT_REQUEST_BYTES before reading it. The reply is 4 bytes.
inline constexpr std::size_t PLACEMENT_REQUEST_HEADER_SIZE = 32;
inline constexpr std::uint64_t MAX_PLACEMENT_REQUEST_BYTES = 1u << 20;
std::uint64_t placement_request_size(const std::uint8_t* header);

// The service's work for one request of `client` (a handle with
// PROCESS_DUP_HANDLE), a process of the task's `job` that the caller has
// admitted. The child's handle is duplicated out of the client, so the
// service gets no more access to it than the client has; the child must be
// in `job` too, and the DLL must be `dll64`, the task's own 64-bit DLL
// (anything else: ERROR_ACCESS_DENIED). Then the DLL and the payloads are
// placed as a 64-bit parent places them. The Windows error code, for the
// reply. 64-bit only.
DWORD serve_placement_request(HANDLE client, HANDLE job, const std::string& dll64,
                              std::span<const std::uint8_t> request);

// What a process of the task does (the kit's 32-bit create-with-DLL does it
// for each 64-bit child): asks the service on `pipe`, whose server must be
// process `server_pid` (0: not checked), to place `dll64` into `child`, a
// suspended 64-bit process this process created and holds a handle to,
// waiting at most `wait_ms` for each step. The Windows error code.
DWORD ask_placement_service(const std::u16string& pipe, DWORD server_pid, HANDLE child, const std::string& dll64,
                            DWORD wait_ms);

// One whole read or write of `n` bytes on `pipe`, opened for overlapped I/O,
// given up after `wait_ms` or when `cancel` (may be null) is set: NO_ERROR,
// ERROR_TIMEOUT, ERROR_OPERATION_ABORTED, ERROR_BROKEN_PIPE (a read that
// meets the other side's close), or the call's own error. `event` (a manual
// reset event, or null for one of the call's own) signals the I/O; a caller
// that moves bytes often keeps one. Both ends of the placement pipe move
// their bytes with these.
DWORD pipe_transfer(HANDLE pipe, bool write, void* data, DWORD n, HANDLE cancel, DWORD wait_ms,
                    HANDLE event = nullptr);
// A read of at least `at_least` and at most `capacity` bytes, in as few calls
// as they arrive in; `*got` the bytes read. Errors as pipe_transfer's.
DWORD pipe_read(HANDLE pipe, void* data, DWORD capacity, DWORD at_least, DWORD* got, HANDLE cancel, DWORD wait_ms,
                HANDLE event = nullptr);
// What both are made of.
DWORD pipe_io(HANDLE pipe, bool write, void* data, DWORD capacity, DWORD at_least, DWORD* moved, HANDLE cancel,
              DWORD wait_ms, HANDLE event);

}  // namespace kit
