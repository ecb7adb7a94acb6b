#pragma once
// Finding and opening the runner's pipe. The decisions (which entry, which
// open path, when to wait and try again) are plain logic over substitute
// operations; the Windows file provides the real ones.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lum_client/open_path.h"
#include "lum_client/result.h"

namespace lum_client {

inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND_CODE = 2;
inline constexpr std::uint32_t ERROR_PIPE_BUSY_CODE = 231;

inline constexpr const char* NOT_SET_MESSAGE =
    "kel run client: runner IPC env is not set; this module is only usable inside a `kel run` task";
inline constexpr const char* CONNECT_FAILED_PREFIX = "kel run client: failed to connect to runner IPC: ";
inline constexpr const char* SERVER_UNKNOWN_PREFIX = "kel run client: cannot tell which process serves the runner IPC: ";

using PipeHandle = void*;
// A process id, kept apart from the error codes that travel beside it.
enum class ProcessId : std::uint32_t {};

struct PipeOps {
  // CreateFileW on the open path: a handle or the error code.
  std::function<std::variant<PipeHandle, std::uint32_t>(const std::u16string& open_path)> open;
  // WaitNamedPipeW(name, NMPWAIT_WAIT_FOREVER): nothing once an instance may
  // be free, else the error code.
  std::function<std::optional<std::uint32_t>(const std::u16string& pipe_name)> wait;
  FullPathFn full_path;
  // GetNamedPipeServerProcessId on a handle that open() gave: the process
  // that made the instance it reached, or the error code.
  std::function<std::variant<ProcessId, std::uint32_t>(PipeHandle)> server_pid;
  // Closes a handle that open() gave.
  std::function<void(PipeHandle)> close;
};

// Opens the pipe, waiting and trying again for as long as it is busy. An
// empty name fails with ERROR_FILE_NOT_FOUND without any call: the system
// would otherwise be free to open the pipe file system's root.
std::variant<PipeHandle, std::uint32_t> connect(std::u16string_view pipe_name, const PipeOps& ops);

// The refusal of an instance that another process than the named one made.
std::string served_by_another_message(std::uint32_t named, std::uint32_t actual);

// connect() to the variable's value as found in the environment block
// (nothing when no entry matched); the failure texts are NOT_SET_MESSAGE and
// CONNECT_FAILED_PREFIX + the OS error text. When the name carries the id of
// the process serving it (pipe_name.h), the instance reached must be that
// process's: otherwise it is closed again and the connection fails
// (served_by_another_message, or SERVER_UNKNOWN_PREFIX + the OS error text).
Result<PipeHandle> connect_runner(const std::optional<std::u16string>& pipe_name, const PipeOps& ops);

}  // namespace lum_client
