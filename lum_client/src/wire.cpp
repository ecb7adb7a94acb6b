/*
 * Turns requests and replies into little-endian message bodies and back. Encoders work out the
 * exact body size first, allocate once and fill the buffer through an unchecked cursor. Decoders
 * go the other way through a bounds-tracking cursor: they check that enough bytes are left, read,
 * and at the end refuse bodies with bytes left over. The four-byte length prefix has its own pair
 * of functions and is not part of the bodies built here.
 */
#include "lum_client/wire.h"

#include <bit>
#include <cstring>
#include <limits>

namespace lum_client::wire {
namespace {

// Body layout sizes: tag 4, byte-string count 8, flag 1, query kind 4.
constexpr std::uint64_t TAG = 4, COUNT = 8, FLAG = 1, QUERY_KIND = 4;

// Does no bounds checks: the buffer must already be as large as everything that will be written.
class Writer {
 public:
  explicit Writer(std::uint8_t* out) : out_(out) {}
  void u8(std::uint8_t v) { *out_++ = v; }
  void u32(std::uint32_t v) {
    // Shifting out the lowest byte first fixes the wire order whatever the host's: 0x0102 becomes
    // 02 01 00 00.
    for (int i = 0; i < 4; ++i) *out_++ = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) *out_++ = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void utf16le(std::u16string_view s) {
    // The count is in bytes, not UTF-16 units, so "PATH" is announced as 8.
    u64(2 * static_cast<std::uint64_t>(s.size()));
    for (char16_t c : s) {
      *out_++ = static_cast<std::uint8_t>(c);
      *out_++ = static_cast<std::uint8_t>(c >> 8);
    }
  }
  void bytes(std::string_view s) {
    u64(s.size());
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!s.empty()) std::memcpy(out_, s.data(), s.size());
    out_ += s.size();
  }
  std::uint8_t* position() const { return out_; }

 private:
  std::uint8_t* out_;
};

// Reads with the failure texts that both ends report.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
  std::size_t left() const { return left_; }

  // The fixed-size reads below do no checks of their own, so call this before them; otherwise they
  // run past the buffer and left_ wraps round.
  std::optional<Error> need(std::uint64_t n) const {
    if (n > left_) return Error{"Attempting to read " + std::to_string(n) + " bytes"};
    return std::nullopt;
  }
  std::uint8_t u8() { --left_; return *data_++; }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{data_[i]} << (8 * i);
    skip(4);
    return v;
  }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{data_[i]} << (8 * i);
    skip(8);
    return v;
  }
  // A byte string: its count, then that many bytes.
  std::optional<Error> byte_string(const std::uint8_t*& bytes, std::size_t& size) {
    if (auto e = need(COUNT)) return e;
    const std::uint64_t n = u64();
    // The count comes from the sender. Comparing it as 64 bits with what is left comes before the
    // cast to size_t, so the cast cannot cut it short.
    if (auto e = need(n)) return e;
    // Points into the body without copying, so the result is valid only while the body is.
    bytes = data_;
    size = static_cast<std::size_t>(n);
    skip(size);
    return std::nullopt;
  }
  std::optional<Error> finished() const {
    if (left_ != 0) return Error{"Trailing bytes remain after deserialization"};
    return std::nullopt;
  }

 private:
  void skip(std::size_t n) { data_ += n; left_ -= n; }
  const std::uint8_t* data_;
  std::size_t left_;
};

std::vector<std::uint8_t> sized(std::uint64_t size) {
  return std::vector<std::uint8_t>(static_cast<std::size_t>(size));
}

// Only 0 and 1 are accepted; on failure the flag keeps its old value.
std::optional<Error> read_flag(Reader& r, bool& flag) {
  if (auto e = r.need(FLAG)) return e;
  const std::uint8_t b = r.u8();
  if (b > 1) return Error{"Invalid bool encoding: " + std::to_string(b)};
  flag = b == 1;
  return std::nullopt;
}

}  // namespace

std::u16string units_from_le_bytes(const std::uint8_t* bytes, std::size_t size) {
  // Rounds up so that an odd last byte still gets a unit: 5 bytes make 3 units.
  std::u16string out((size + 1) / 2, u'\0');
  if constexpr (std::endian::native == std::endian::little) {
    // Clearing the lowest bit of the size copies whole pairs only, 4 of 5 bytes; the odd byte is
    // handled below.
    if (size > 1) std::memcpy(out.data(), bytes, size & ~std::size_t{1});
  } else {
    for (std::size_t i = 0; i + 1 < size; i += 2) {
      out[i / 2] = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    }
  }
  // The odd byte becomes the low half of the last unit, with a zero high half.
  if (size % 2 != 0) out.back() = static_cast<char16_t>(bytes[size - 1]);
  return out;
}

void put_length_prefix(std::uint32_t length, std::uint8_t out[LENGTH_PREFIX_SIZE]) {
  Writer(out).u32(length);
}

std::uint32_t get_length_prefix(const std::uint8_t in[LENGTH_PREFIX_SIZE]) {
  // No check is needed because the caller must pass at least LENGTH_PREFIX_SIZE bytes.
  return Reader(in, LENGTH_PREFIX_SIZE).u32();
}

std::uint64_t request_body_size(const Request& request) {
  switch (request.kind) {
    case RequestKind::IgnoreInput:
    case RequestKind::IgnoreOutput: return TAG + COUNT + 2 * std::uint64_t{request.text16.size()};
    // For "PATH" this is 4 + 8 + 2 * 4 + 1 = 21 bytes.
    case RequestKind::GetEnv: return TAG + COUNT + 2 * std::uint64_t{request.text16.size()} + FLAG;
    // text8 is sent as it stands, one byte per char, so its size is not doubled: "NODE_" gives 4 +
    // 4 + 8 + 5 + 1 = 22.
    case RequestKind::GetEnvs: return TAG + QUERY_KIND + COUNT + request.text8.size() + FLAG;
    case RequestKind::Reserved: return TAG;
  }
  broken_invariant("lum_client: unknown request kind");
}

Result<std::vector<std::uint8_t>> encode_request(const Request& request) {
  const std::uint64_t size = request_body_size(request);
  // Checked before the buffer is made: a body that cannot be framed is never
  // built, let alone written.
  if (size > MAX_BODY_SIZE) return Error{"request too large"};
  std::vector<std::uint8_t> body = sized(size);
  Writer w(body.data());
  w.u32(static_cast<std::uint32_t>(request.kind));
  switch (request.kind) {
    case RequestKind::IgnoreInput:
    case RequestKind::IgnoreOutput: w.utf16le(request.text16); break;
    case RequestKind::GetEnv:
      w.utf16le(request.text16);
      w.u8(request.tracked ? 1 : 0);
      break;
    case RequestKind::GetEnvs:
      w.u32(static_cast<std::uint32_t>(request.query_kind));
      w.bytes(request.text8);
      w.u8(request.tracked ? 1 : 0);
      break;
    case RequestKind::Reserved: break;
  }
  // The size formula and the writes are two separate switches that must agree. A change to one
  // layout without the other stops here instead of sending a malformed body.
  if (w.position() != body.data() + body.size()) broken_invariant("lum_client: request size miscomputed");
  return body;
}

Result<Request> decode_request(const std::uint8_t* body, std::size_t size) {
  Reader r(body, size);
  Request request;
  if (auto e = r.need(TAG)) return *e;
  const std::uint32_t tag = r.u32();
  // The range check comes before the cast, so an unknown number never becomes a RequestKind.
  if (tag > static_cast<std::uint32_t>(RequestKind::Reserved)) {
    return Error{"Invalid request tag: " + std::to_string(tag)};
  }
  request.kind = static_cast<RequestKind>(tag);
  const std::uint8_t* bytes = nullptr;
  std::size_t count = 0;
  switch (request.kind) {
    case RequestKind::IgnoreInput:
    case RequestKind::IgnoreOutput:
    case RequestKind::GetEnv:
      // These three kinds share the leading UTF-16 string; only GetEnv has a flag after it.
      if (auto e = r.byte_string(bytes, count)) return *e;
      request.text16 = units_from_le_bytes(bytes, count);
      if (request.kind == RequestKind::GetEnv) {
        if (auto e = read_flag(r, request.tracked)) return *e;
      }
      break;
    case RequestKind::GetEnvs: {
      if (auto e = r.need(QUERY_KIND)) return *e;
      const std::uint32_t kind = r.u32();
      if (kind > static_cast<std::uint32_t>(EnvsQuery::Kind::Prefix)) {
        return Error{"Invalid query kind: " + std::to_string(kind)};
      }
      request.query_kind = static_cast<EnvsQuery::Kind>(kind);
      if (auto e = r.byte_string(bytes, count)) return *e;
      request.text8.assign(reinterpret_cast<const char*>(bytes), count);
      if (auto e = read_flag(r, request.tracked)) return *e;
      break;
    }
    case RequestKind::Reserved: break;
  }
  if (auto e = r.finished()) return *e;
  return request;
}

std::vector<std::uint8_t> encode_get_env_reply(const std::optional<std::u16string>& value) {
  // An absent value is the single byte 0, while an empty one is 1 followed by a zero count, so the
  // two stay distinct.
  std::vector<std::uint8_t> body = sized(value ? FLAG + COUNT + 2 * std::uint64_t{value->size()} : FLAG);
  Writer w(body.data());
  w.u8(value ? 1 : 0);
  if (value) w.utf16le(*value);
  return body;
}

std::vector<std::uint8_t> encode_get_envs_reply(
    const std::vector<std::pair<std::u16string, std::u16string>>& entries) {
  std::uint64_t size = COUNT;
  // Each entry costs two counts plus two bytes per unit: NODE_ENV and test take 16 + 2 * 12 = 40
  // bytes.
  for (const auto& [name, value] : entries) size += 2 * COUNT + 2 * std::uint64_t{name.size() + value.size()};
  std::vector<std::uint8_t> body = sized(size);
  Writer w(body.data());
  w.u64(entries.size());
  for (const auto& [name, value] : entries) {
    w.utf16le(name);
    w.utf16le(value);
  }
  return body;
}

Result<std::optional<std::u16string>> decode_get_env_reply(const std::uint8_t* body, std::size_t size) {
  Reader r(body, size);
  if (auto e = r.need(1)) return *e;
  const std::uint8_t presence = r.u8();
  if (presence > 1) return Error{"Invalid tag encoding: " + std::to_string(presence)};
  const std::uint8_t* bytes = nullptr;
  std::size_t count = 0;
  if (presence == 1) {
    if (auto e = r.byte_string(bytes, count)) return *e;
  }
  // Runs for both presence values, so an "absent" reply followed by more bytes is refused too.
  if (auto e = r.finished()) return *e;
  if (presence == 0) return std::optional<std::u16string>();
  return std::optional<std::u16string>(units_from_le_bytes(bytes, count));
}

Result<EnvMap> decode_get_envs_reply(const std::uint8_t* body, std::size_t size) {
  Reader r(body, size);
  if (auto e = r.need(COUNT)) return *e;
  const std::uint64_t count = r.u64();
  // The count is checked before it is used to reserve memory, so a short body that claims a huge
  // count fails here.
  if (count > MAX_MAP_ENTRIES) {
    // The size in the message is 32 bytes per entry; where that product would overflow 64 bits,
    // the largest value is shown instead.
    const std::uint64_t needed =
        count > std::numeric_limits<std::uint64_t>::max() / 32 ? std::numeric_limits<std::uint64_t>::max() : count * 32;
    return Error{"Encoded sequence length exceeded preallocation limit of " + std::to_string(MAX_PREALLOCATION) +
                 " bytes (needed " + std::to_string(needed) + " bytes)"};
  }
  // Names and values stay as byte ranges of the body until every entry has
  // been read, so that a bad reply costs no conversions.
  struct Entry {
    const std::uint8_t* name;
    std::size_t name_size;
    const std::uint8_t* value;
    std::size_t value_size;
  };
  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    Entry e{};
    if (auto err = r.byte_string(e.name, e.name_size)) return *err;
    if (auto err = r.byte_string(e.value, e.value_size)) return *err;
    entries.push_back(e);
  }
  if (auto e = r.finished()) return *e;
  EnvMap map;
  map.reserve(entries.size());
  for (const Entry& e : entries) {
    // A repeated name keeps the later value.
    map.insert_or_assign(units_from_le_bytes(e.name, e.name_size), units_from_le_bytes(e.value, e.value_size));
  }
  return map;
}

}  // namespace lum_client::wire
