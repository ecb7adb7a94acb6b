#pragma once
// The two stream operations the client needs, so that the same request and
// reply code runs over the runner's pipe (Windows) and over an in-memory
// stream (host tests).

#include <cstddef>
#include <cstdint>

#include "lum_client/result.h"

namespace lum_client {

struct IoResult {
  enum class Status {
    Ok,         // `count` bytes were moved (0 is allowed and means end of data on a read)
    EndOfFile,  // a read met end of file (STATUS_END_OF_FILE)
    OsError,    // the call failed; `os_error` is the Win32 error code
  };
  Status status = Status::Ok;
  std::size_t count = 0;
  std::uint32_t os_error = 0;

  static IoResult done(std::size_t n) { return {Status::Ok, n, 0}; }
  static IoResult end_of_file() { return {Status::EndOfFile, 0, 0}; }
  static IoResult failed(std::uint32_t code) { return {Status::OsError, 0, code}; }
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Each call moves at most `size` bytes (size <= 4294967295) and may move fewer.
  virtual IoResult write_some(const std::uint8_t* data, std::size_t size) = 0;
  virtual IoResult read_some(std::uint8_t* data, std::size_t size) = 0;
};

// Writes every byte, or fails with "failed to write whole buffer" (a write of
// 0 bytes) or the OS error text of a failed write. No retry.
Result<void> write_all(ByteStream& stream, const std::uint8_t* data, std::size_t size);

// Reads exactly `size` bytes, or fails with "failed to fill whole buffer" at
// end of data (0 bytes, end of file, or errors 109, 232, 10058) or the OS error
// text of any other failure.
Result<void> read_exact(ByteStream& stream, std::uint8_t* data, std::size_t size);

}  // namespace lum_client
