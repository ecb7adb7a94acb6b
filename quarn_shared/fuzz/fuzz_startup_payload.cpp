// Any bytes: decoding never reads outside them, and a payload that decodes
// accounts for every byte exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "quarn_shared/ipc/startup_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const std::byte*>(data);
  const auto d = quarn::StartupPayload::decode(bytes, size);
  if (!d.ok()) return 0;
  const auto& p = d.payload;
  if (p.channel_path.data() != bytes + 8) std::abort();
  if (p.dll_path.data() != bytes + 16 + p.channel_path.size()) std::abort();
  if (16 + p.channel_path.size() + p.dll_path.size() != size) std::abort();
  return 0;
}
