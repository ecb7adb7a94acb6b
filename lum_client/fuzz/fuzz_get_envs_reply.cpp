// Arbitrary bytes as a GetEnvs reply body: no read past the body, no room
// reserved beyond the cap, and a decoded map survives its own encoding.
#include <cstdlib>

#include "lum_client/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reply = lum_client::wire::decode_get_envs_reply(data, size);
  if (!reply.ok()) return 0;
  if (reply.value().size() > lum_client::wire::MAX_MAP_ENTRIES) std::abort();
  std::vector<std::pair<std::u16string, std::u16string>> entries(reply.value().begin(), reply.value().end());
  const auto body = lum_client::wire::encode_get_envs_reply(entries);
  auto again = lum_client::wire::decode_get_envs_reply(body.data(), body.size());
  if (!again.ok() || again.value() != reply.value()) std::abort();
  return 0;
}
