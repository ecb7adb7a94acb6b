// Arbitrary bytes as a request body on the runner's side: no read past the
// body, and whatever decodes encodes back to a body that decodes the same.
#include <cstdlib>

#include "lum_client/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace wire = lum_client::wire;
  auto request = wire::decode_request(data, size);
  if (!request.ok()) return 0;
  auto body = wire::encode_request(request.value());
  if (!body.ok() || body.value().size() != wire::request_body_size(request.value())) std::abort();
  auto again = wire::decode_request(body.value().data(), body.value().size());
  if (!again.ok()) std::abort();
  const auto& a = request.value();
  const auto& b = again.value();
  if (a.kind != b.kind || a.text16 != b.text16 || a.text8 != b.text8 || a.query_kind != b.query_kind ||
      a.tracked != b.tracked)
    std::abort();
  return 0;
}
