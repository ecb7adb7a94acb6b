// Arbitrary bytes as a start-up payload: the decoder reads nothing past the
// input, and the two paths it finds lie inside it, back to back, filling it.
#include <cstdlib>

#include "windows/client/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const std::byte*>(data);
  const auto decoded = quarn::StartupPayload::decode(bytes, size);
  if (!decoded.ok()) return 0;
  const auto& p = decoded.payload;
  if (p.channel_path.data() != bytes + 8) std::abort();
  if (p.dll_path.data() != p.channel_path.data() + p.channel_path.size() + 8) std::abort();
  if (16 + p.channel_path.size() + p.dll_path.size() != size) std::abort();
  return 0;
}
