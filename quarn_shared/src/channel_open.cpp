#include "quarn_shared/ipc/channel_open.h"

#include "quarn_shared/fatal.h"

namespace quarn {

bool channel_path_is_c_string(const std::byte* path, std::uint64_t bytes) {
  if (bytes % 2 != 0) return false;
  for (std::uint64_t i = 0; i < bytes; i += 2) {
    if (path[i] == std::byte{0} && path[i + 1] == std::byte{0}) return false;
  }
  return true;
}

std::string cannot_open_message(std::string_view os_error_text) {
  std::string m(MSG_CANNOT_OPEN);
  m += os_error_text;
  return m;
}

std::string cannot_map_message(std::uint32_t code) {
  return std::string(MSG_CANNOT_MAP) + " (os error " + std::to_string(code) + ")";
}

ChannelOpenResult finish_windowed_open(ChannelWindows* windows) {
  ChannelOpenResult r;
  switch (ChannelWriter::from_windows(windows, r.writer)) {
    case RegionCheck::Ok:
      r.kind = ChannelOpenResult::Kind::Open;
      return r;
    case RegionCheck::CannotHold:
      r = ChannelOpenResult::fatal(std::string(MSG_CANNOT_HOLD));
      break;
    case RegionCheck::Overflowed:
      r = ChannelOpenResult{};
      break;
  }
  ChannelWindows::destroy(windows);
  return r;
}

ChannelWriter ChannelWriter::open(const std::byte* path, std::uint64_t bytes) {
  // Through windows in every process: the system's cost of mapping a view
  // grows with its length (under Wine about 0.3 to 0.8 ms per GiB), and a
  // process that records a few hundred names touches two windows of the
  // file, not the whole of it.
  ChannelOpenResult r = try_open_channel_windowed(path, bytes);
  if (r.kind == ChannelOpenResult::Kind::Fatal) fatal_exit(r.message);
  return r.writer;
}

}  // namespace quarn
