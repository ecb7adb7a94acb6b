#pragma once
// Windows: the runner pipe as a ByteStream (NtWriteFile / NtReadFile on a
// synchronous handle). Owns the handle and closes it when destroyed.

#include "lum_client/connect.h"
#include "lum_client/stream.h"

namespace lum_client {

class PipeStream final : public ByteStream {
 public:
  explicit PipeStream(PipeHandle handle) noexcept : handle_(handle) {}
  ~PipeStream() override;
  PipeStream(const PipeStream&) = delete;
  PipeStream& operator=(const PipeStream&) = delete;

  IoResult write_some(const std::uint8_t* data, std::size_t size) override;
  IoResult read_some(std::uint8_t* data, std::size_t size) override;

 private:
  PipeHandle handle_;
};

// The system's operations for connect().
PipeOps system_pipe_ops();

}  // namespace lum_client
