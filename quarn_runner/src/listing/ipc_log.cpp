// The --ipc-log lines: one JSON object per request the runner's pipe took.
#include <string>

#include "quarn_runner/listing.h"

namespace quarn::runner {

using lum_client::wire::Request;
using lum_client::wire::RequestKind;

namespace {

const char* kind_name(RequestKind kind) {
  switch (kind) {
    case RequestKind::IgnoreInput: return "IgnoreInput";
    case RequestKind::IgnoreOutput: return "IgnoreOutput";
    case RequestKind::GetEnv: return "GetEnv";
    case RequestKind::GetEnvs: return "GetEnvs";
    case RequestKind::Reserved: return "Reserved";
  }
  return "?";
}

std::string hex(const std::uint8_t* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

std::string request_log_line(const Request& r, const std::uint8_t* body, std::size_t size,
                             std::uint64_t connection) {
  std::string line = "{\"connection\":" + std::to_string(connection) + ",\"kind\":\"" + kind_name(r.kind) + "\"";
  switch (r.kind) {
    case RequestKind::IgnoreInput:
    case RequestKind::IgnoreOutput: line += ",\"path\":" + json_string(r.text16); break;
    case RequestKind::GetEnv:
      line += ",\"name\":" + json_string(r.text16) + ",\"tracked\":" + (r.tracked ? "true" : "false");
      break;
    case RequestKind::GetEnvs:
      line += std::string(",\"query_kind\":\"") + (r.query_kind == lum_client::EnvsQuery::Kind::Text ? "Text" : "Prefix") +
              "\",\"query\":" + json_string_utf8(r.text8) + ",\"tracked\":" + (r.tracked ? "true" : "false");
      break;
    case RequestKind::Reserved: break;
  }
  line += ",\"body\":\"" + hex(body, size) + "\"}";
  return line;
}

std::string malformed_log_line(std::string_view error, const std::uint8_t* body, std::size_t size,
                               std::uint64_t connection) {
  return "{\"connection\":" + std::to_string(connection) + ",\"kind\":\"Malformed\",\"error\":" +
         json_string_utf8(error) + ",\"body\":\"" + hex(body, size) + "\"}";
}

std::string refused_log_line(std::uint64_t connection, std::uint32_t pid, std::string_view reason) {
  return "{\"connection\":" + std::to_string(connection) + ",\"kind\":\"Refused\",\"pid\":" + std::to_string(pid) +
         ",\"reason\":" + json_string_utf8(reason) + "}";
}

}  // namespace quarn::runner
