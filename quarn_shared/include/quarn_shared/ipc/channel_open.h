// The open step of the channel as a value, and the pieces of it that are
// plain decisions (path check, which errors mean "no channel", the messages),
// so that they are tested without a real file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <string_view>

#include "quarn_shared/ipc/channel.h"

namespace quarn {

inline constexpr std::string_view MSG_PATH_NOT_C_STRING =
    "the channel's shared-memory path is not a valid C string";
inline constexpr std::string_view MSG_CANNOT_OPEN = "cannot open the shared-memory channel: ";
inline constexpr std::string_view MSG_CANNOT_MAP = "cannot map the shared-memory channel";
inline constexpr std::string_view MSG_CANNOT_HOLD = "the shared-memory region cannot hold the channel";

// The path must be an even number of bytes with no zero UTF-16 unit; an
// empty path is valid (it reaches the system as an empty string).
bool channel_path_is_c_string(const std::byte* path, std::uint64_t bytes);

// Windows error codes of an open or size query that mean the file or its
// directory is not there: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_INVALID_DRIVE, ERROR_BAD_NETPATH, ERROR_BAD_NET_NAME. The process then
// runs untraced instead of ending.
constexpr bool is_missing_channel_error(std::uint32_t code) {
  return code == 2 || code == 3 || code == 15 || code == 53 || code == 67;
}

// "cannot open the shared-memory channel: " followed by the OS error text
// (lum_ipc_str/os_error.h: the system's message, " (os error <code>)").
std::string cannot_open_message(std::string_view os_error_text);
// "cannot map the shared-memory channel (os error <code>)".
std::string cannot_map_message(std::uint32_t code);

struct ChannelOpenResult {
  enum class Kind { Open, NoChannel, Fatal };
  Kind kind = Kind::NoChannel;
  ChannelWriter writer;  // the open writer when kind == Open, else the no-channel writer
  std::string message;   // the termination message when kind == Fatal

  static ChannelOpenResult fatal(std::string message) {
    ChannelOpenResult r;
    r.kind = Kind::Fatal;
    r.message = std::move(message);
    return r;
  }
};

// The last part of the open, over a view that was just mapped: the size,
// alignment and overflow-flag checks. `unmap` is called (with the view) when the view is not kept.
template <class Unmap>
ChannelOpenResult finish_channel_open(void* view, std::uint64_t size, Unmap&& unmap) {
  ChannelOpenResult r;
  switch (ChannelWriter::from_region(view, size, r.writer)) {
    case RegionCheck::Ok:
      r.kind = ChannelOpenResult::Kind::Open;
      break;
    case RegionCheck::CannotHold:
      unmap(view);
      r.kind = ChannelOpenResult::Kind::Fatal;
      r.message = std::string(MSG_CANNOT_HOLD);
      break;
    case RegionCheck::Overflowed:
      unmap(view);
      r.kind = ChannelOpenResult::Kind::NoChannel;
      break;
  }
  return r;
}

// Steps 8-10 over windows that were just set up. They are destroyed (with
// the mapping they hold) when the writer does not keep them.
ChannelOpenResult finish_windowed_open(ChannelWindows* windows);

// The whole open step without ending the process: Windows (CreateFileW,
// GetFileSizeEx, CreateFileMappingW, MapViewOfFile3 above 0x700000000000 or
// MapViewOfFile) or, elsewhere, its local equivalent (open, fstat, mmap;
// ENOENT and ENOTDIR mean no channel, the message's code is errno).
// Where pointers are 32 bits wide this is try_open_channel_windowed.
ChannelOpenResult try_open_channel(const std::byte* path, std::uint64_t bytes);

// The same open step, outcomes and messages, but the file is reached through
// windows of one mapping (windowed_channel.h) instead of one view of the
// whole: the mapping (or file descriptor) stays open for the windows still
// to come, and only window 0, the header's, is mapped here.
// ChannelWriter::open is this followed by fatal_exit on Kind::Fatal.
ChannelOpenResult try_open_channel_windowed(const std::byte* path, std::uint64_t bytes,
                                            WindowGeometry geometry = {});

#ifdef _WIN32
// The same over a mapping of the file that this process holds already (a
// handle its parent duplicated into it, channel_handle_payload.h) of a file of
// `file_size` bytes: no open, size query or section of its own. Open keeps
// the mapping; NoChannel (the channel overflowed) and a size the file cannot
// have close it; Fatal means it could not serve (that size, or a handle that
// maps nothing, which is left alone), and the caller opens the file by its
// path instead.
ChannelOpenResult try_open_channel_mapping(void* mapping, std::uint64_t file_size);
#endif

}  // namespace quarn
