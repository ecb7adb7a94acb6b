#pragma once
// One connection to the runner: the pipe (behind a ByteStream) and the reply
// buffer that every reply reuses. Requests go out strictly one after another;
// each environment query reads its own reply before it returns.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lum_client/result.h"
#include "lum_client/stream.h"
#include "lum_client/wire.h"
#include "lum_path/make_absolute.h"

namespace lum_client {

class IpcClient {
 public:
  // `current_directory` is asked when an ignore request carries a relative
  // path (the system's current directory on Windows; injected in tests).
  IpcClient(std::unique_ptr<ByteStream> pipe, lum_path::CurrentDirectoryFn current_directory);
  ~IpcClient();
  IpcClient(const IpcClient&) = delete;
  IpcClient& operator=(const IpcClient&) = delete;

  // Absent, or the value as 16-bit units exactly as the runner sent them.
  Result<std::optional<std::u16string>> get_env(std::string_view name_utf8, bool tracked);
  Result<EnvMap> get_envs(const EnvsQuery& query, bool tracked);
  // Return once the request is written; the runner sends no reply.
  Result<void> ignore_input(std::string_view path_utf8);
  Result<void> ignore_output(std::string_view path_utf8);

  std::size_t reply_buffer_capacity() const noexcept { return reply_.capacity(); }

 private:
  Result<void> send_request(const wire::Request& request);
  Result<void> read_reply();
  Result<void> send_ignore(wire::RequestKind kind, std::string_view path_utf8);
  void clear_marks() noexcept;

  std::vector<std::uint8_t> reply_;
  bool reply_in_use_ = false;
  std::unique_ptr<ByteStream> pipe_;
  bool pipe_in_use_ = false;
  lum_path::CurrentDirectoryFn current_directory_;
};

// Windows: finds KEL_RUN_IPC_NAME in the environment block, opens that pipe
// (waiting while it is busy) and returns a new client owning it. Fails with
// "kel run client: runner IPC env is not set; ..." or "kel run client: failed
// to connect to runner IPC: " + OS error text.
Result<std::unique_ptr<IpcClient>> connect_from_env();

}  // namespace lum_client
