// The open step on Windows. It runs inside DllMain: no heap for the path copy
// (the block pool), no CRT stdio, only kernel32/kernelbase calls.
#include <windows.h>

#include <cstring>

#include "lum_ipc_str/os_error.h"
#include "lum_ipc_str/utf.h"
#include "quarn_shared/block_pool.h"
#include "quarn_shared/ipc/channel_open.h"
#include "windows/map_view.h"

namespace quarn {
ChannelOpenResult try_open_channel(const std::byte* path, std::uint64_t bytes) {
  if (bytes % 2 != 0) return ChannelOpenResult::fatal(std::string(MSG_PATH_NOT_C_STRING));
  ScratchArena arena;
  const std::size_t units = std::size_t(bytes / 2);
  wchar_t* wide = arena.allocate_array<wchar_t>(units + 1);
  if (units != 0) std::memcpy(wide, path, units * 2);
  wide[units] = L'\0';
  if (!channel_path_is_c_string(path, bytes)) return ChannelOpenResult::fatal(std::string(MSG_PATH_NOT_C_STRING));

  HANDLE file = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            0, nullptr);
  bool failed = false;
  DWORD error = 0;
  LARGE_INTEGER size{};
  if (file == INVALID_HANDLE_VALUE) {
    failed = true;
    error = GetLastError();
  } else if (!GetFileSizeEx(file, &size)) {
    failed = true;
    error = GetLastError();
    CloseHandle(file);
  }
  if (failed) {
    if (is_missing_channel_error(error)) return ChannelOpenResult{};
    return ChannelOpenResult::fatal(cannot_open_message(lum_ipc_str::os_error_text(error)));
  }

  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  if (mapping == nullptr) {
    error = GetLastError();
    CloseHandle(file);
    return ChannelOpenResult::fatal(cannot_map_message(error));
  }
  const auto file_size = static_cast<std::uint64_t>(size.QuadPart);
  void* view = map_channel_view(mapping, file_size, find_map_view_of_file3());
  if (view == nullptr) {
    error = GetLastError();
    CloseHandle(mapping);
    CloseHandle(file);
    return ChannelOpenResult::fatal(cannot_map_message(error));
  }
  // The view keeps the mapping alive; the handles are not needed any more.
  CloseHandle(mapping);
  CloseHandle(file);
  return finish_channel_open(view, file_size, [](void* v) { UnmapViewOfFile(v); });
}

}  // namespace quarn
