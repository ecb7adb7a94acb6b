#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "file_text.h"
#include "lum_ipc_str/os_error.h"
#include "quarn_shared/ipc/channel_file.h"

namespace quarn {
namespace {

FileError os_error(std::string_view what, const std::filesystem::path& path, int error) {
  return FileError{file_error_text(what, path, lum_ipc_str::os_error_text(std::uint32_t(error))), std::uint32_t(error)};
}

// create_sparse_file's work, the file opened with `mode` (O_TRUNC or O_EXCL).
std::optional<FileError> create_sparse(const std::filesystem::path& path, std::uint64_t size,
                                       std::span<const WrittenStretch> written, int mode) {
  // O_TRUNC: whatever the file held before, every byte reads zero after.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | mode | O_CLOEXEC, 0666);
  if (fd < 0) return os_error("cannot create", path, errno);
  // ftruncate leaves a hole: no disk space until a page is written.
  // A file made but not completed is removed: no half-made channel stays.
  const auto abandon = [&](std::string_view what, int error) {
    ::close(fd);
    ::unlink(path.c_str());
    return os_error(what, path, error);
  };
  if (::ftruncate(fd, off_t(size)) != 0) return abandon("cannot set the size of", errno);
  static const char zeros[64 * 1024] = {};
  for (const WrittenStretch& stretch : written) {
    const std::uint64_t end = std::min(size, stretch.offset + stretch.size);
    for (std::uint64_t at = stretch.offset; at < end; at += sizeof zeros) {
      const std::size_t n = std::size_t(std::min<std::uint64_t>(sizeof zeros, end - at));
      const ssize_t put = ::pwrite(fd, zeros, n, off_t(at));
      if (put == ssize_t(n)) continue;
      if (stretch.required) return abandon("cannot write", put < 0 ? errno : ENOSPC);
      break;
    }
  }
  ::close(fd);
  return std::nullopt;
}

}  // namespace

std::optional<FileError> create_sparse_file(const std::filesystem::path& path, std::uint64_t size,
                                            std::span<const WrittenStretch> written) {
  return create_sparse(path, size, written, O_TRUNC);
}

std::variant<TemporaryChannelFile, FileError> TemporaryChannelFile::create(const std::filesystem::path& path,
                                                                           std::uint64_t size) {
  if (auto error = channel_size_error(size)) return *error;
  if (auto error = create_sparse(path, size, CHANNEL_WRITTEN, O_EXCL)) return *error;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return os_error("cannot open", path, error);
  }
  TemporaryChannelFile f;
  f.path_ = path;
  f.handle_ = fd;
  return f;
}

std::variant<TemporaryChannelFile, FileError> TemporaryChannelFile::create_with_head(const std::filesystem::path& path,
                                                                                     std::uint64_t size,
                                                                                     std::span<const std::byte> head,
                                                                                     std::span<const WrittenStretch> written) {
  if (auto error = head_placement_error(size, head, written)) return *error;
  if (auto error = create_sparse(path, size, written, O_EXCL)) return *error;
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 || ::pwrite(fd, head.data(), head.size(), 0) != ssize_t(head.size())) {
    const int error = fd < 0 ? errno : (errno != 0 ? errno : ENOSPC);
    if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
    return os_error(fd < 0 ? "cannot open" : "cannot write", path, error);
  }
  TemporaryChannelFile f;
  f.path_ = path;
  f.handle_ = fd;
  return f;
}

void TemporaryChannelFile::release() noexcept {
  if (handle_ == -1) return;
  ::close(int(handle_));
  ::unlink(path_.c_str());
  handle_ = -1;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
}

std::variant<MappedFile, FileError> MappedFile::open(const std::filesystem::path& path, std::uint64_t min_size,
                                                     std::uint64_t max_size) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
  // writer; it is refused below like anything else that is not a file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return os_error("cannot open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return os_error("cannot query", path, error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return FileError{path_text(path) + ": not a regular file"};
  }
  auto mapped = over_open(fd, path, min_size, max_size);
  ::close(fd);
  return mapped;
}

std::variant<MappedFile, FileError> MappedFile::over_open(std::intptr_t file, const std::filesystem::path& path,
                                                          std::uint64_t min_size, std::uint64_t max_size) {
  const int fd = int(file);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_error("cannot query", path, errno);
  const auto size = std::uint64_t(st.st_size);
  if (size < min_size || size > max_size || size == 0)
    return FileError{size_out_of_range(path, size, min_size, max_size)};
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return os_error("cannot map", path, errno);
  MappedFile f;
  f.data_ = static_cast<const std::byte*>(p);
  f.size_ = std::size_t(size);
  f.path_ = path;
  return f;
}

std::string volume_full_text(const std::filesystem::path& path) {
  struct statvfs v {};
  if (::statvfs(path.c_str(), &v) != 0) return {};
  return v.f_bavail == 0 ? "disk full" : "";
}

}  // namespace quarn
