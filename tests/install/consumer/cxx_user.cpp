// A C++ program with its own C++ runtime (the win32 thread model's, linked
// statically) beside the static archive, which carries another one inside:
// both live in one program, each with its own names, and each one's
// exceptions and strings work.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "quarn_runner/quarn_runner.h"

int main() {
  std::string text = "quarn_runner ";
  text += quarn_runner_version_string();
  quarn_error error;
  quarn_channel* channel = nullptr;
  // A temporary channel: the library's own C++ (files, strings, its error
  // values) at work, then gone.
  if (quarn_channel_create(nullptr, 0, &channel, &error) != QUARN_OK) {
    std::fprintf(stderr, "%s\n", error.message);
    return 1;
  }
  const bool closed = quarn_channel_close(channel, nullptr) == QUARN_OK;
  // A handle closed twice is refused, not a crash.
  const bool refused = quarn_channel_close(channel, &error) == QUARN_ERR_BAD_HANDLE;
  try {
    throw std::runtime_error(text);
  } catch (const std::exception& e) {
    std::printf("%s %s\n", e.what(), closed && refused ? "ok" : "wrong");
  }
  return closed && refused ? 0 : 1;
}
