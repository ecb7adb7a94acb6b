// The local equivalent of the open step (open, fstat, mmap), so that host
// tests take the same decisions over real files.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lum_ipc_str/os_error.h"
#include "lum_ipc_str/utf.h"
#include "quarn_shared/ipc/channel_open.h"

namespace quarn {
ChannelOpenResult try_open_channel(const std::byte* path, std::uint64_t bytes) {
  if (!channel_path_is_c_string(path, bytes)) return ChannelOpenResult::fatal(std::string(MSG_PATH_NOT_C_STRING));
  const std::string name =
      lum_ipc_str::utf16_to_utf8_lossy(lum_ipc_str::from_utf16le_bytes(path, std::size_t(bytes)));

  const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  struct stat st {};
  int error = 0;
  if (fd < 0) {
    error = errno;
  } else if (::fstat(fd, &st) != 0) {
    error = errno;
    ::close(fd);
  }
  if (error != 0) {
    if (error == ENOENT || error == ENOTDIR) return ChannelOpenResult{};
    return ChannelOpenResult::fatal(cannot_open_message(lum_ipc_str::os_error_text(std::uint32_t(error))));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  error = errno;
  ::close(fd);
  if (view == MAP_FAILED) return ChannelOpenResult::fatal(cannot_map_message(std::uint32_t(error)));
  return finish_channel_open(view, size, [size](void* v) { ::munmap(v, size); });
}

}  // namespace quarn
