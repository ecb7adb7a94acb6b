// The open step on Windows. It runs inside DllMain: no heap for the path copy
// (the block pool), no CRT stdio, only kernel32/kernelbase calls.
#include <windows.h>

#include <atomic>
#include <cstring>

#include "lum_ipc_str/os_error.h"
#include "lum_ipc_str/utf.h"
#include "quarn_shared/block_pool.h"
#include "quarn_shared/ipc/channel_open.h"
#include "quarn_shared/ipc/process_table.h"
#include "quarn_shared/windows/process_table_open.h"
#include "windows/map_view.h"

namespace quarn {
namespace {

// Steps 1-5: the path check, the file, its size and a mapping of all of it.
// On success `mapping` and `size` are set and the file handle is closed (the
// mapping keeps the file open); otherwise the result to return is set.
bool open_mapping(const std::byte* path, std::uint64_t bytes, HANDLE& mapping, std::uint64_t& size,
                  ChannelOpenResult& result) {
  if (bytes % 2 != 0) {
    result = ChannelOpenResult::fatal(std::string(MSG_PATH_NOT_C_STRING));
    return false;
  }
  ScratchArena arena;
  const std::size_t units = std::size_t(bytes / 2);
  wchar_t* wide = arena.allocate_array<wchar_t>(units + 1);
  if (units != 0) std::memcpy(wide, path, units * 2);
  wide[units] = L'\0';
  if (!channel_path_is_c_string(path, bytes)) {
    result = ChannelOpenResult::fatal(std::string(MSG_PATH_NOT_C_STRING));
    return false;
  }

  HANDLE file = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            0, nullptr);
  bool failed = false;
  DWORD error = 0;
  LARGE_INTEGER file_size{};
  if (file == INVALID_HANDLE_VALUE) {
    failed = true;
    error = GetLastError();
  } else if (!GetFileSizeEx(file, &file_size)) {
    failed = true;
    error = GetLastError();
    CloseHandle(file);
  }
  if (failed) {
    result = is_missing_channel_error(error)
                 ? ChannelOpenResult{}
                 : ChannelOpenResult::fatal(cannot_open_message(lum_ipc_str::os_error_text(error)));
    return false;
  }

  mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  error = GetLastError();
  CloseHandle(file);
  if (mapping == nullptr) {
    result = ChannelOpenResult::fatal(cannot_map_message(error));
    return false;
  }
  size = static_cast<std::uint64_t>(file_size.QuadPart);
  return true;
}

// MapViewOfFile3, looked up at the first open of a 64-bit process (always
// the same answer, so a second open storing it again changes nothing); a
// 32-bit process has no use for the placement above 112 TiB.
std::atomic<MapViewOfFile3Fn> map3_of_process{nullptr};

std::byte* map_window(void* mapping, std::uint64_t offset, std::uint64_t length) {
  if (length > SIZE_MAX) return nullptr;
  return static_cast<std::byte*>(map_channel_view(static_cast<HANDLE>(mapping), offset, length,
                                                  map3_of_process.load(std::memory_order_relaxed)));
}
void unmap_window(void*, std::byte* view, std::uint64_t) { UnmapViewOfFile(view); }
void close_mapping(void* mapping) { CloseHandle(static_cast<HANDLE>(mapping)); }

}  // namespace

ChannelOpenResult try_open_channel_windowed(const std::byte* path, std::uint64_t bytes, WindowGeometry geometry) {
  HANDLE mapping = nullptr;
  std::uint64_t size = 0;
  ChannelOpenResult result;
  if (!open_mapping(path, bytes, mapping, size, result)) return result;
  if (size < DATA_AREA_OFFSET || size > MAX_CHANNEL_SIZE) {
    CloseHandle(mapping);
    return ChannelOpenResult::fatal(std::string(MSG_CANNOT_HOLD));
  }
  if constexpr (sizeof(void*) == 8) map3_of_process.store(find_map_view_of_file3(), std::memory_order_relaxed);
  // The mapping stays open for the life of the process: windows are mapped
  // from it as appends reach them.
  const WindowMapper mapper{mapping, map_window, unmap_window, close_mapping};
  ChannelWindows* windows = ChannelWindows::create(mapper, size, geometry);
  if (windows == nullptr) {
    const DWORD error = GetLastError();
    CloseHandle(mapping);
    return ChannelOpenResult::fatal(cannot_map_message(error));
  }
  return finish_windowed_open(windows);
}

ChannelOpenResult try_open_channel_mapping(void* mapping, std::uint64_t file_size) {
  if (mapping == nullptr || file_size < DATA_AREA_OFFSET || file_size > MAX_CHANNEL_SIZE)
    return ChannelOpenResult::fatal(std::string(MSG_CANNOT_HOLD));
  if constexpr (sizeof(void*) == 8) map3_of_process.store(find_map_view_of_file3(), std::memory_order_relaxed);
  const WindowMapper mapper{mapping, map_window, unmap_window, close_mapping};
  ChannelWindows* windows = ChannelWindows::create(mapper, file_size);
  if (windows == nullptr) return ChannelOpenResult::fatal(cannot_map_message(GetLastError()));
  return finish_windowed_open(windows);
}

ChannelOpenResult try_open_channel(const std::byte* path, std::uint64_t bytes) {
  if constexpr (sizeof(void*) < 8) return try_open_channel_windowed(path, bytes);
  HANDLE mapping = nullptr;
  std::uint64_t file_size = 0;
  ChannelOpenResult result;
  if (!open_mapping(path, bytes, mapping, file_size, result)) return result;
  void* view = map_channel_view(mapping, 0, file_size, find_map_view_of_file3());
  if (view == nullptr) {
    const DWORD error = GetLastError();
    CloseHandle(mapping);
    return ChannelOpenResult::fatal(cannot_map_message(error));
  }
  // The view keeps the mapping alive; the handle is not needed any more.
  CloseHandle(mapping);
  return finish_channel_open(view, file_size, [](void* v) { UnmapViewOfFile(v); });
}

ChannelWindows* open_process_table_windows(const std::byte* path, std::uint64_t bytes) {
  HANDLE mapping = nullptr;
  std::uint64_t size = 0;
  ChannelOpenResult ignored;
  if (!open_mapping(path, bytes, mapping, size, ignored)) return nullptr;
  if (size < TABLE_HEADER_SIZE) {
    CloseHandle(mapping);
    return nullptr;
  }
  if constexpr (sizeof(void*) == 8) {
    if (map3_of_process.load(std::memory_order_relaxed) == nullptr)
      map3_of_process.store(find_map_view_of_file3(), std::memory_order_relaxed);
  }
  const WindowMapper mapper{mapping, map_window, unmap_window, close_mapping};
  ChannelWindows* windows = ChannelWindows::create(mapper, size);
  if (windows == nullptr) CloseHandle(mapping);
  return windows;
}

}  // namespace quarn
