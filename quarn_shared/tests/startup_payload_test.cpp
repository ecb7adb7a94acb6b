/*
 * Checks the payload decoder against hand-assembled buffers. le64, bytes and cat build a payload
 * as length, path, length, path, and the tests then look at the error chosen, at where the decoded
 * fields point and at the message text. The decoder must account for every byte: too few and too
 * many are both errors.
 */
#include "quarn_shared/ipc/startup_payload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quarn {
namespace {

// Shifting puts the lowest byte first whatever the host's byte order, so le64(4) is 04 followed by
// seven zeros.
std::vector<std::byte> le64(std::uint64_t v) {
  std::vector<std::byte> out(8);
  for (int i = 0; i < 8; ++i) out[i] = std::byte(v >> (8 * i));
  return out;
}

std::vector<std::byte> cat(std::initializer_list<std::vector<std::byte>> parts) {
  std::vector<std::byte> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<std::byte> bytes(std::size_t n, std::uint8_t fill = 0x41) { return std::vector<std::byte>(n, std::byte(fill)); }

// Compares the GUID object's memory with the byte array, so field order and byte order both have
// to agree.
TEST(PayloadGuid, LiesInMemoryAsTheSixteenBytes) {
  std::uint8_t raw[16];
  std::memcpy(raw, &PAYLOAD_GUID, 16);
  EXPECT_EQ(0, std::memcmp(raw, PAYLOAD_GUID_BYTES.data(), 16));
}

struct DecodeCase {
  const char* what;
  std::vector<std::byte> payload;
  PayloadError error;
};

TEST(StartupPayloadDecode, Boundaries) {
  // Lengths near the maximum catch a bounds check that adds before comparing. With L2 = 2^64 - 8,
  // the sum 16 + L2 wraps to 8, which looks smaller than the 20-byte payload. Likewise 8 + L1
  // wraps to 7 for the largest L1. The L1 cases also fix which error wins: L1 = 8 in 16 bytes fits
  // exactly and fails on the second length, while 9 fails on the path itself.
  const DecodeCase cases[] = {
      {"empty: no payload found", {}, PayloadError::ChannelLengthMissing},
      {"7 bytes", bytes(7, 0), PayloadError::ChannelLengthMissing},
      {"16 bytes, L1 = 0, L2 = 0", cat({le64(0), le64(0)}), PayloadError::None},
      {"17 bytes, L1 = 0, L2 = 0", cat({le64(0), le64(0), bytes(1)}), PayloadError::TrailingBytes},
      {"16 bytes, L1 = 0, L2 = 1", cat({le64(0), le64(1)}), PayloadError::DllPathPastEnd},
      {"L1 = max in 24 bytes", cat({le64(~0ull), bytes(16)}), PayloadError::ChannelPathPastEnd},
      {"L1 = S - 8 leaves no room for L2", cat({le64(8), bytes(8)}), PayloadError::DllLengthMissing},
      {"L1 one past the end", cat({le64(9), bytes(8)}), PayloadError::ChannelPathPastEnd},
      {"second length cut short", cat({le64(2), bytes(2), bytes(7, 0)}), PayloadError::DllLengthMissing},
      {"L2 = max", cat({le64(0), le64(~0ull), bytes(4)}), PayloadError::DllPathPastEnd},
      {"L2 = rest - 8 leaves no room", cat({le64(0), le64(~0ull - 7), bytes(4)}), PayloadError::DllPathPastEnd},
      {"both paths exact", cat({le64(4), bytes(4), le64(3), bytes(3)}), PayloadError::None},
      {"odd channel path still decodes", cat({le64(3), bytes(3), le64(1), bytes(1, 0)}), PayloadError::None},
  };
  for (const auto& c : cases) {
    const auto decoded = StartupPayload::decode(c.payload.data(), c.payload.size());
    EXPECT_EQ(decoded.error, c.error) << c.what;
    // This includes PayloadError::None, which must have a text too.
    EXPECT_FALSE(payload_error_message(decoded.error).empty()) << c.what;
  }
}

TEST(StartupPayloadDecode, FieldsPointIntoThePayload) {
  // channel "C:" (4 bytes of UTF-16LE), dll "q.dll\0"
  const auto p = cat({le64(4), {std::byte('C'), std::byte(0), std::byte(':'), std::byte(0)}, le64(6),
                      {std::byte('q'), std::byte('.'), std::byte('d'), std::byte('l'), std::byte('l'), std::byte(0)}});
  const auto d = StartupPayload::decode(p.data(), p.size());
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.payload.channel_path.data(), p.data() + 8);
  EXPECT_EQ(d.payload.channel_path.size(), 4u);
  // The DLL path starts at 20: 8 bytes of length, 4 of channel path and 8 of second length.
  EXPECT_EQ(d.payload.dll_path.data(), p.data() + 20);
  EXPECT_EQ(d.payload.dll_path.size(), 6u);
}

TEST(StartupPayloadDecode, EmptyPathsOfSixteenBytes) {
  const auto p = cat({le64(0), le64(0)});
  const auto d = StartupPayload::decode(p.data(), p.size());
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(d.payload.channel_path.empty());
  EXPECT_TRUE(d.payload.dll_path.empty());
}

TEST(StartupPayloadDecode, MessagesNameTheStep) {
  // Only a key phrase is matched, so the rest of a message can be reworded freely.
  EXPECT_NE(payload_error_message(PayloadError::TrailingBytes).find("left over"), std::string_view::npos);
  EXPECT_NE(payload_error_message(PayloadError::DllPathPastEnd).find("DLL path"), std::string_view::npos);
  EXPECT_NE(payload_error_message(PayloadError::ChannelPathPastEnd).find("channel path"), std::string_view::npos);
}

}  // namespace
}  // namespace quarn
