// The local equivalent of the open step (open, fstat, mmap), so that host
// tests take the same decisions over real files.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "lum_ipc_str/os_error.h"
#include "lum_ipc_str/utf.h"
#include "quarn_shared/ipc/channel_open.h"

namespace quarn {
namespace {

// The file and its size; on failure the result to return is set.
bool open_file(const std::byte* path, std::uint64_t bytes, int& fd, std::uint64_t& size,
               ChannelOpenResult& result) {
  if (!channel_path_is_c_string(path, bytes)) {
    result = ChannelOpenResult::fatal(std::string(MSG_PATH_NOT_C_STRING));
    return false;
  }
  const std::string name =
      lum_ipc_str::utf16_to_utf8_lossy(lum_ipc_str::from_utf16le_bytes(path, std::size_t(bytes)));
  fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  struct stat st {};
  int error = 0;
  if (fd < 0) {
    error = errno;
  } else if (::fstat(fd, &st) != 0) {
    error = errno;
    ::close(fd);
  }
  if (error != 0) {
    result = error == ENOENT || error == ENOTDIR
                 ? ChannelOpenResult{}
                 : ChannelOpenResult::fatal(cannot_open_message(lum_ipc_str::os_error_text(std::uint32_t(error))));
    return false;
  }
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

void* fd_context(int fd) { return reinterpret_cast<void*>(std::intptr_t(fd)); }
int context_fd(void* context) { return int(reinterpret_cast<std::intptr_t>(context)); }

std::byte* map_window(void* context, std::uint64_t offset, std::uint64_t length) {
  void* view = ::mmap(nullptr, std::size_t(length), PROT_READ | PROT_WRITE, MAP_SHARED, context_fd(context),
                      off_t(offset));
  return view == MAP_FAILED ? nullptr : static_cast<std::byte*>(view);
}
void unmap_window(void*, std::byte* view, std::uint64_t length) { ::munmap(view, std::size_t(length)); }
void close_fd(void* context) { ::close(context_fd(context)); }

}  // namespace

ChannelOpenResult try_open_channel(const std::byte* path, std::uint64_t bytes) {
  int fd = -1;
  std::uint64_t size = 0;
  ChannelOpenResult result;
  if (!open_file(path, bytes, fd, size, result)) return result;
  void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  const int error = errno;
  ::close(fd);
  if (view == MAP_FAILED) return ChannelOpenResult::fatal(cannot_map_message(std::uint32_t(error)));
  return finish_channel_open(view, size, [size](void* v) { ::munmap(v, size); });
}

ChannelOpenResult try_open_channel_windowed(const std::byte* path, std::uint64_t bytes, WindowGeometry geometry) {
  int fd = -1;
  std::uint64_t size = 0;
  ChannelOpenResult result;
  if (!open_file(path, bytes, fd, size, result)) return result;
  if (size == 0) {  // as mapping the whole of an empty file fails
    ::close(fd);
    return ChannelOpenResult::fatal(cannot_map_message(EINVAL));
  }
  if (size < DATA_AREA_OFFSET || size > MAX_CHANNEL_SIZE) {
    ::close(fd);
    return ChannelOpenResult::fatal(std::string(MSG_CANNOT_HOLD));
  }
  // The descriptor stays open for the windows still to come.
  const WindowMapper mapper{fd_context(fd), map_window, unmap_window, close_fd};
  ChannelWindows* windows = ChannelWindows::create(mapper, size, geometry);
  if (windows == nullptr) {
    const int error = errno;
    ::close(fd);
    return ChannelOpenResult::fatal(cannot_map_message(std::uint32_t(error)));
  }
  return finish_windowed_open(windows);
}

}  // namespace quarn
