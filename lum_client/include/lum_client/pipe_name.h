#pragma once
// The name under which this project's runner serves a task, and the serving
// process's id it carries. Both ends read the format here: the runner builds
// the name, and a client checks, once connected, that the process at the
// other end is the one the name says (a process of the same user may add an
// instance of its own under the name; the system lets it, and a client that
// landed on it would take its answers for the runner's).
//
//   \\.\pipe\quarn-run-<32 lower-case hex digits>-pid-<process id, decimal>
//
// The random part keeps the name unguessable. A name is read as carrying a
// process id only when its last component (after the last '\' or '/') has
// exactly this shape: the fixed words, 32 digits, and 1 to 10 decimal digits
// without a leading zero for a nonzero 32-bit id. A pipe name another runner
// chose does not have it by accident, and is used without the check.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lum_client {

inline constexpr std::size_t PIPE_NAME_RANDOM_BYTES = 16;

std::u16string runner_pipe_name(const std::array<std::uint8_t, PIPE_NAME_RANDOM_BYTES>& random,
                                std::uint32_t server_pid);

// The id of the process that the name says serves it, or nothing for a name
// without one.
std::optional<std::uint32_t> server_pid_in_pipe_name(std::u16string_view pipe_name);

}  // namespace lum_client
