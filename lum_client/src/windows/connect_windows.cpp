#include <windows.h>

#include "lum_client/connect.h"
#include "lum_client/env_block.h"
#include "lum_client/ipc_client.h"
#include "lum_client/os_error.h"
#include "lum_client/pipe_stream.h"

namespace lum_client {
namespace {

const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

std::variant<std::u16string, std::uint32_t> full_path_name(std::u16string_view name) {
  const std::u16string input(name);
  std::u16string out;
  DWORD size = GetFullPathNameW(wide(input), 0, nullptr, nullptr);
  for (;;) {
    if (size == 0) return static_cast<std::uint32_t>(GetLastError());
    out.resize(size);
    const DWORD got = GetFullPathNameW(wide(input), size, reinterpret_cast<wchar_t*>(out.data()), nullptr);
    if (got == 0) return static_cast<std::uint32_t>(GetLastError());
    if (got < size) {
      out.resize(got);
      return out;
    }
    size = got;
  }
}

}  // namespace

PipeOps system_pipe_ops() {
  PipeOps ops;
  ops.open = [](const std::u16string& path) -> std::variant<PipeHandle, std::uint32_t> {
    HANDLE h = CreateFileW(wide(path), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return static_cast<std::uint32_t>(GetLastError());
    return h;
  };
  ops.wait = [](const std::u16string& name) -> std::optional<std::uint32_t> {
    if (WaitNamedPipeW(wide(name), NMPWAIT_WAIT_FOREVER)) return std::nullopt;
    return static_cast<std::uint32_t>(GetLastError());
  };
  ops.full_path = full_path_name;
  ops.server_pid = [](PipeHandle h) -> std::variant<ProcessId, std::uint32_t> {
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(h, &pid)) return static_cast<std::uint32_t>(GetLastError());
    return ProcessId{pid};
  };
  ops.close = [](PipeHandle h) { CloseHandle(h); };
  return ops;
}

Result<std::unique_ptr<IpcClient>> connect_from_env() {
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return Error{"failure getting env string from OS: " + os_error_text(GetLastError())};
  std::optional<std::u16string> name = find_env_value(reinterpret_cast<const char16_t*>(block), RUNNER_IPC_VARIABLE);
  FreeEnvironmentStringsW(block);
  Result<PipeHandle> handle = connect_runner(name, system_pipe_ops());
  if (!handle) return Error{handle.error()};
  return std::make_unique<IpcClient>(std::make_unique<PipeStream>(handle.value()), lum_path::system_current_directory);
}

}  // namespace lum_client
