// The process-wide start-up state. Process attach writes it completely, once,
// before the first hook is installed; afterwards it is read-only, so hooks on
// any thread read it without synchronisation.
#pragma once

#include <cstddef>
#include <span>

#include "quarn_shared/ipc/channel.h"

namespace quarn {

struct ClientState {
  std::span<const std::byte> channel_path;  // into the payload; kept, unused after start-up
  std::span<const std::byte> dll_path;      // into the payload; the DLL name for children
  std::span<const std::byte> payload;       // the whole payload, copied into children
  ChannelWriter writer;                     // open, or the no-channel writer
};

inline ClientState g_client_state;

}  // namespace quarn
