#include <cerrno>
#include <cstdio>
#include <random>

#include "quarn_runner/channel.h"

namespace quarn::runner {

std::variant<std::filesystem::path, std::uint32_t> temporary_channel_path() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return std::uint32_t(ec.value());
  std::random_device random;
  char name[32];
  std::snprintf(name, sizeof name, "qrn%08x%08x.channel", unsigned(random()), unsigned(random()));
  return dir / name;
}

bool name_taken(std::uint32_t os_error) { return os_error == EEXIST; }

std::filesystem::path absolute_channel_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute;
}

}  // namespace quarn::runner
