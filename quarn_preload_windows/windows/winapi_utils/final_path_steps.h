// The two-call growth of final_path_of_handle as plain code over the query,
// so that every answer the system may give (fits, needs more, grew between
// calls, fails) is tested natively with a scripted query.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn {

inline constexpr std::uint32_t PATH_ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr std::uint32_t PATH_ERROR_GEN_FAILURE = 31;

// A path that another thread renames while we ask may need more room on the
// second call than the first reported. One more call with the new size takes
// that in; a path that still grows is given up rather than cut.
inline constexpr int MAX_PATH_GROWTHS = 2;

// `query(units, capacity)` fills at most `capacity` units and returns the
// path's length when it fits, the size it needs (terminator included) when it
// does not, and 0 on failure, with the error then given by `last_error()`.
// `out` offers data(), capacity(), reserve(units) and set_size(units).
// Returns 0 with the whole path in `out`, or an error code; never a cut path.
template <class Buffer, class Query, class LastError>
std::uint32_t fill_final_path(Buffer& out, Query&& query, LastError&& last_error) {
  std::size_t capacity = out.capacity();
  for (int growths = 0;; ++growths) {
    const std::size_t result = query(out.data(), capacity);
    if (result == 0) {
      const std::uint32_t error = last_error();
      return error != 0 ? error : PATH_ERROR_GEN_FAILURE;
    }
    if (result <= capacity) {
      out.set_size(result);
      return 0;
    }
    if (growths == MAX_PATH_GROWTHS) return PATH_ERROR_INSUFFICIENT_BUFFER;
    out.reserve(result);
    capacity = result;
  }
}

}  // namespace quarn
