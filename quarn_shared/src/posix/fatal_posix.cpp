#include <unistd.h>

#include <cstdlib>

#include "quarn_shared/fatal.h"

namespace quarn {
namespace {

void write_all(std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(2, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(std::size_t(n));
  }
}

}  // namespace

[[noreturn]] void fatal_exit(std::string_view message) {
  write_all(fatal_prefix());
  write_all(message);
  write_all("\n");
  std::abort();
}

}  // namespace quarn
