#include "lum_client/stream.h"

#include <algorithm>

#include "lum_client/os_error.h"
#include "lum_client/wire.h"

namespace lum_client {
namespace {

// A broken or shut-down pipe is how the runner's end going away shows on a
// read; it is an early end of the reply, not an I/O fault of its own.
constexpr std::uint32_t ERROR_BROKEN_PIPE_CODE = 109;
constexpr std::uint32_t ERROR_NO_DATA_CODE = 232;
constexpr std::uint32_t WSAESHUTDOWN_CODE = 10058;

std::size_t capped(std::size_t remaining) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(remaining, wire::MAX_BODY_SIZE));
}

}  // namespace

Result<void> write_all(ByteStream& stream, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const IoResult r = stream.write_some(data, capped(size));
    if (r.status == IoResult::Status::OsError) return Error{os_error_text(r.os_error)};
    if (r.count == 0) return Error{"failed to write whole buffer"};
    if (r.count > size) broken_invariant("lum_client: a stream wrote more than it was given");
    data += r.count;
    size -= r.count;
  }
  return {};
}

Result<void> read_exact(ByteStream& stream, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const IoResult r = stream.read_some(data, capped(size));
    if (r.status == IoResult::Status::OsError) {
      if (r.os_error == ERROR_BROKEN_PIPE_CODE || r.os_error == ERROR_NO_DATA_CODE ||
          r.os_error == WSAESHUTDOWN_CODE) {
        return Error{"failed to fill whole buffer"};
      }
      return Error{os_error_text(r.os_error)};
    }
    if (r.status == IoResult::Status::EndOfFile || r.count == 0) return Error{"failed to fill whole buffer"};
    if (r.count > size) broken_invariant("lum_client: a stream read more than it was asked for");
    data += r.count;
    size -= r.count;
  }
  return {};
}

}  // namespace lum_client
