#include "support/requests.h"

namespace quarn::test_support {

std::string framed_request(std::uint32_t tag, const std::string& text) {
  std::string body(reinterpret_cast<const char*>(&tag), 4);
  const std::uint64_t bytes = 2 * text.size();
  body.append(reinterpret_cast<const char*>(&bytes), 8);
  for (char c : text) body.append({c, '\0'});
  if (tag == 2) body += '\1';
  const auto size = static_cast<std::uint32_t>(body.size());
  return std::string(reinterpret_cast<const char*>(&size), 4) + body;
}

}  // namespace quarn::test_support
