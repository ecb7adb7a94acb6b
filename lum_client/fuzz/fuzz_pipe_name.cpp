// Arbitrary UTF-16 units as a pipe name from a task's environment: a name
// read as carrying the runner's process id is exactly the one the runner
// would build with that id (the same random digits), nothing else.
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lum_client/pipe_name.h"

namespace {

int hex_value(char16_t c) { return c <= u'9' ? c - u'0' : c - u'a' + 10; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string name(size / 2, u'\0');
  if (!name.empty()) std::memcpy(name.data(), data, name.size() * 2);
  const auto pid = lum_client::server_pid_in_pipe_name(name);
  if (!pid) return 0;
  if (*pid == 0) std::abort();
  // The digits the runner drew, read back from the name.
  const std::size_t slash = name.find_last_of(u"\\/");
  const std::u16string last = slash == std::u16string::npos ? name : name.substr(slash + 1);
  std::array<std::uint8_t, lum_client::PIPE_NAME_RANDOM_BYTES> random{};
  for (std::size_t i = 0; i < random.size(); ++i)
    random[i] = static_cast<std::uint8_t>(hex_value(last[10 + 2 * i]) << 4 | hex_value(last[11 + 2 * i]));
  const std::u16string built = lum_client::runner_pipe_name(random, *pid);
  if (built.substr(built.find_last_of(u'\\') + 1) != last) std::abort();
  return 0;
}
