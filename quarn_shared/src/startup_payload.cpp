#include "quarn_shared/ipc/startup_payload.h"

#include "quarn_shared/access_record.h"

namespace quarn {

std::vector<std::byte> build_startup_payload(std::u16string_view channel_path, std::string_view dll_path) {
  const std::uint64_t channel_bytes = 2 * std::uint64_t(channel_path.size());
  const std::uint64_t dll_bytes = dll_path.size() + 1;
  std::vector<std::byte> out(startup_payload_size(channel_bytes, dll_bytes));
  std::byte* p = out.data();
  store_u64_le(p, channel_bytes);
  p += 8;
  for (char16_t unit : channel_path) {
    *p++ = static_cast<std::byte>(unit & 0xFF);
    *p++ = static_cast<std::byte>(unit >> 8);
  }
  store_u64_le(p, dll_bytes);
  p += 8;
  for (char c : dll_path) *p++ = static_cast<std::byte>(c);
  *p = std::byte{0};
  return out;
}

std::string_view payload_error_message(PayloadError error) {
  switch (error) {
    case PayloadError::None: return "the start-up payload is valid";
    case PayloadError::ChannelLengthMissing: return "the start-up payload is too short to hold the channel path's length";
    case PayloadError::ChannelPathPastEnd: return "the start-up payload's channel path reaches past its end";
    case PayloadError::DllLengthMissing: return "the start-up payload is too short to hold the DLL path's length";
    case PayloadError::DllPathPastEnd: return "the start-up payload's DLL path reaches past its end";
    case PayloadError::TrailingBytes: return "the start-up payload has bytes left over after the DLL path";
  }
  return "the start-up payload is malformed";
}

StartupPayload::Decoded StartupPayload::decode(const std::byte* data, std::uint64_t size) {
  Decoded out;
  if (size < 8) {
    out.error = PayloadError::ChannelLengthMissing;
    return out;
  }
  const std::uint64_t channel_len = load_u64_le(data);
  if (channel_len > size - 8) {
    out.error = PayloadError::ChannelPathPastEnd;
    return out;
  }
  std::uint64_t rest = size - 8 - channel_len;
  if (rest < 8) {
    out.error = PayloadError::DllLengthMissing;
    return out;
  }
  const std::uint64_t dll_len = load_u64_le(data + 8 + channel_len);
  rest -= 8;
  if (dll_len > rest) {
    out.error = PayloadError::DllPathPastEnd;
    return out;
  }
  if (dll_len < rest) {
    out.error = PayloadError::TrailingBytes;
    return out;
  }
  out.payload.channel_path = {data + 8, static_cast<std::size_t>(channel_len)};
  out.payload.dll_path = {data + 16 + channel_len, static_cast<std::size_t>(dll_len)};
  return out;
}

}  // namespace quarn
