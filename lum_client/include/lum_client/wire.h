#pragma once
// The runner IPC wire format, in one place for both ends: the client encodes
// requests and decodes replies, the runner (quarn_run) decodes requests and
// encodes replies.
//
// Every message, in both directions, is a u32 little-endian body length and
// then the body. Body elements: integers little-endian fixed width; tags u32;
// byte strings u64 byte count then the bytes; flags one byte (0/1); optional
// values one presence byte (0/1) then the value; maps u64 count then name,
// value pairs.
//
// Request bodies (tag first):
//   0 IgnoreInput   path: UTF-16LE byte string            12 + n bytes
//   1 IgnoreOutput  path: UTF-16LE byte string            12 + n bytes
//   2 GetEnv        name: UTF-16LE byte string, tracked   13 + n bytes
//   3 GetEnvs       kind: u32, query: UTF-8 byte string,
//                   tracked                                17 + n bytes
//   4 reserved      nothing                                 4 bytes
// Replies (GetEnv and GetEnvs only):
//   GetEnv   optional UTF-16LE byte string (1 or 9 + n bytes)
//   GetEnvs  map of UTF-16LE byte strings, at most 131072 entries

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lum_client/result.h"

namespace lum_client {

using EnvMap = std::unordered_map<std::u16string, std::u16string>;

struct EnvsQuery {
  enum class Kind : std::uint32_t { Text = 0, Prefix = 1 };
  Kind kind = Kind::Text;
  std::string text;  // UTF-8, sent as given
};

namespace wire {

enum class RequestKind : std::uint32_t {
  IgnoreInput = 0,
  IgnoreOutput = 1,
  GetEnv = 2,
  GetEnvs = 3,
  Reserved = 4,
};

inline constexpr std::size_t LENGTH_PREFIX_SIZE = 4;
inline constexpr std::uint64_t MAX_BODY_SIZE = 4294967295u;
// A map entry is reckoned at 32 bytes when room is reserved from an announced
// count; the cap bounds that room before any entry has been read.
inline constexpr std::uint64_t MAX_PREALLOCATION = 4194304;
inline constexpr std::uint64_t MAX_MAP_ENTRIES = MAX_PREALLOCATION / 32;  // 131072

// A request as both ends see it. `text16` is the path (ignore kinds) or the
// name (GetEnv); `text8` is the query (GetEnvs).
struct Request {
  RequestKind kind = RequestKind::GetEnv;
  std::u16string text16;
  std::string text8;
  EnvsQuery::Kind query_kind = EnvsQuery::Kind::Text;
  bool tracked = false;
};

// Exact body size of a request, computed before anything is encoded.
std::uint64_t request_body_size(const Request& request);

// The request body in one buffer of exactly request_body_size() bytes, or
// "request too large" when the body cannot be framed.
Result<std::vector<std::uint8_t>> encode_request(const Request& request);

// Runner side: a request body back into a Request. Texts of failures name what
// is wrong, in the same words as the reply decoders.
Result<Request> decode_request(const std::uint8_t* body, std::size_t size);

// Replies.
std::vector<std::uint8_t> encode_get_env_reply(const std::optional<std::u16string>& value);
// Runner side; at most MAX_MAP_ENTRIES entries (the caller keeps to it).
std::vector<std::uint8_t> encode_get_envs_reply(
    const std::vector<std::pair<std::u16string, std::u16string>>& entries);

Result<std::optional<std::u16string>> decode_get_env_reply(const std::uint8_t* body, std::size_t size);
Result<EnvMap> decode_get_envs_reply(const std::uint8_t* body, std::size_t size);

// A UTF-16LE byte string as 16-bit units: pairs low byte first, an odd last
// byte becomes a unit of its own, zero-extended; no validation.
std::u16string units_from_le_bytes(const std::uint8_t* bytes, std::size_t size);

// The framing prefix.
void put_length_prefix(std::uint32_t length, std::uint8_t out[LENGTH_PREFIX_SIZE]);
std::uint32_t get_length_prefix(const std::uint8_t in[LENGTH_PREFIX_SIZE]);

}  // namespace wire
}  // namespace lum_client
