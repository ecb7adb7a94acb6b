#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "quarn_runner/channel.h"

namespace quarn::runner {

std::variant<std::filesystem::path, std::uint32_t> temporary_channel_path() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return std::uint32_t(ec.value());
  // mkstemps reserves the name by creating the file; the channel replaces it.
  std::string name = (dir / "qrnXXXXXX.channel").string();
  const int fd = ::mkstemps(name.data(), 8);
  if (fd < 0) return std::uint32_t(errno);
  ::close(fd);
  return std::filesystem::path(name);
}

std::filesystem::path absolute_channel_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute;
}

}  // namespace quarn::runner
