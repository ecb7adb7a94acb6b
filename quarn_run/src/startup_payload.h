// The runner's side of the start-up payload: the bytes that the tracing DLL's
// decoder reads back (layout in quarn_preload_windows/windows/client/payload.h;
// the round-trip test pins the two together).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace quarn::run {

// channel_path: the channel file, carried as UTF-16LE without a zero unit.
// dll_path: the DLL's path in 8-bit characters, carried with its zero byte.
std::vector<std::byte> build_startup_payload(std::u16string_view channel_path, std::string_view dll_path);

}  // namespace quarn::run
