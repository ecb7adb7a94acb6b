// Arbitrary bytes as a GetEnv reply body: no read past the body, and a value
// that decodes comes back from its own encoding unchanged.
#include <algorithm>
#include <cstdlib>

#include "lum_client/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reply = lum_client::wire::decode_get_env_reply(data, size);
  if (!reply.ok()) return 0;
  const auto body = lum_client::wire::encode_get_env_reply(reply.value());
  auto again = lum_client::wire::decode_get_env_reply(body.data(), body.size());
  if (!again.ok() || again.value() != reply.value()) std::abort();
  // A value of an even byte count (an odd body size) is carried exactly, so
  // then the bytes themselves round-trip.
  if (size % 2 == 1 && reply.value() && !std::equal(body.begin(), body.end(), data, data + size)) std::abort();
  return 0;
}
