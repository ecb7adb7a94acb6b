#include <windows.h>
#include <winioctl.h>

#include <algorithm>

#include "file_text.h"
#include "lum_ipc_str/os_error.h"
#include "lum_ipc_str/utf.h"
#include "quarn_shared/ipc/channel_file.h"

namespace quarn {
namespace {

FileError os_error(std::string_view what, const std::filesystem::path& path, DWORD error) {
  return FileError{file_error_text(what, path, lum_ipc_str::os_error_text(error)), error};
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A zero-filled sparse file of `size` bytes whose `written` stretches are
// written rather than left a hole, created with `disposition` (CREATE_ALWAYS
// truncates a file that is there, CREATE_NEW fails with ERROR_FILE_EXISTS)
// and `flags`, and left open: the handle, or INVALID_HANDLE_VALUE with
// `error` set. A file made but not completed (no room for its size or its
// required stretches on a full disk) is removed: no half-made channel stays
// behind.
HANDLE open_sparse_file(const std::filesystem::path& path, std::uint64_t size, std::span<const WrittenStretch> written,
                        DWORD disposition, DWORD flags, std::optional<FileError>& error) {
  // CREATE_ALWAYS truncates a file that is there: every byte reads zero after.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = os_error("cannot create", path, GetLastError());
    return h;
  }
  // Marking the file sparse keeps NTFS from writing zeros over the whole
  // length; where it is not supported the file is merely not sparse.
  DWORD returned = 0;
  DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER end;
  end.QuadPart = LONGLONG(size);
  const auto abandon = [&](std::string_view what, DWORD code) {
    error = os_error(what, path, code);
    CloseHandle(h);
    // Gone with its handle where it was made delete-on-close; a path delete
    // then could only remove a file someone else has made since.
    if ((flags & FILE_FLAG_DELETE_ON_CLOSE) == 0) DeleteFileW(path.c_str());
    return INVALID_HANDLE_VALUE;
  };
  if (!SetFilePointerEx(h, end, nullptr, FILE_BEGIN) || !SetEndOfFile(h))
    return abandon("cannot set the size of", GetLastError());
  // One write per stretch where it fits the buffer (the channel's largest is
  // 128 KiB): under Wine each write is a call of its own, about 0.03 ms.
  static const char zeros[128 * 1024] = {};
  const auto write_zeros = [&](std::uint64_t at, std::uint64_t n) {
    OVERLAPPED where = {};
    where.Offset = DWORD(at);
    where.OffsetHigh = DWORD(at >> 32);
    DWORD put = 0;
    const bool wrote = WriteFile(h, zeros, DWORD(n), &put, &where) != FALSE;
    return wrote && put == n ? DWORD(NO_ERROR) : wrote ? DWORD(ERROR_DISK_FULL) : GetLastError();
  };
  for (const WrittenStretch& stretch : written) {
    const std::uint64_t stop = std::min(size, stretch.offset + stretch.size);
    for (std::uint64_t at = stretch.offset; at < stop; at += sizeof zeros) {
      const DWORD code = write_zeros(at, std::min<std::uint64_t>(sizeof zeros, stop - at));
      if (code == NO_ERROR) continue;
      if (stretch.required) return abandon("cannot write", code);
      break;
    }
  }
  return h;
}

}  // namespace

std::optional<FileError> create_sparse_file(const std::filesystem::path& path, std::uint64_t size,
                                            std::span<const WrittenStretch> written) {
  std::optional<FileError> error;
  HANDLE h = open_sparse_file(path, size, written, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, error);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return error;
}

std::variant<TemporaryChannelFile, FileError> TemporaryChannelFile::create(const std::filesystem::path& path,
                                                                           std::uint64_t size) {
  if (auto error = channel_size_error(size)) return *error;
  std::optional<FileError> error;
  HANDLE h = open_sparse_file(path, size, CHANNEL_WRITTEN, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, error);
  if (h == INVALID_HANDLE_VALUE) return *error;
  TemporaryChannelFile f;
  f.path_ = path;
  f.handle_ = reinterpret_cast<std::intptr_t>(h);
  return f;
}

std::variant<TemporaryChannelFile, FileError> TemporaryChannelFile::create_with_head(const std::filesystem::path& path,
                                                                                     std::uint64_t size,
                                                                                     std::span<const std::byte> head,
                                                                                     std::span<const WrittenStretch> written) {
  if (auto error = head_placement_error(size, head, written)) return *error;
  std::optional<FileError> error;
  HANDLE h = open_sparse_file(path, size, written, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, error);
  if (h == INVALID_HANDLE_VALUE) return *error;
  LARGE_INTEGER start{};
  DWORD put = 0;
  if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN) ||
      !WriteFile(h, head.data(), static_cast<DWORD>(head.size()), &put, nullptr) || put != head.size()) {
    const DWORD code = put != head.size() && GetLastError() == 0 ? ERROR_DISK_FULL : GetLastError();
    CloseHandle(h);  // delete-on-close: gone with it
    return os_error("cannot write", path, code);
  }
  TemporaryChannelFile f;
  f.path_ = path;
  f.handle_ = reinterpret_cast<std::intptr_t>(h);
  return f;
}

void TemporaryChannelFile::release() noexcept {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
}

std::variant<MappedFile, FileError> MappedFile::open(const std::filesystem::path& path, std::uint64_t min_size,
                                                     std::uint64_t max_size) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return FileError{path_text(path) + ": not a regular file"};
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return os_error("cannot open", path, GetLastError());
  // A pipe, a console or a device opens too, but is no file to map.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return FileError{path_text(path) + ": not a regular file"};
  }
  auto mapped = over_open(reinterpret_cast<std::intptr_t>(h), path, min_size, max_size);
  CloseHandle(h);
  return mapped;
}

std::variant<MappedFile, FileError> MappedFile::over_open(std::intptr_t file, const std::filesystem::path& path,
                                                          std::uint64_t min_size, std::uint64_t max_size) {
  const HANDLE h = reinterpret_cast<HANDLE>(file);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) return os_error("cannot query", path, GetLastError());
  const auto bytes = std::uint64_t(size.QuadPart);
  if (bytes < min_size || bytes > max_size || bytes == 0)
    return FileError{size_out_of_range(path, bytes, min_size, max_size)};
  HANDLE mapping = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return os_error("cannot map", path, GetLastError());
  void* p = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, SIZE_T(bytes));
  const DWORD error = GetLastError();
  CloseHandle(mapping);
  if (p == nullptr) return os_error("cannot map", path, error);
  MappedFile f;
  f.data_ = static_cast<const std::byte*>(p);
  f.size_ = std::size_t(bytes);
  f.path_ = path;
  return f;
}

std::string volume_full_text(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(L".");
  ULARGE_INTEGER free_to_caller{}, total{}, free_total{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &free_to_caller, &total, &free_total)) return {};
  return free_to_caller.QuadPart == 0 ? "disk full" : "";
}

}  // namespace quarn
