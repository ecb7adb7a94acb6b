// The payload that hands a child its parent's mapping of the channel: its
// exact bytes, and every way a payload is refused (then the child opens the
// channel by its path).
#include <gtest/gtest.h>

#include <vector>

#include "quarn_shared/ipc/channel_handle_payload.h"

namespace quarn {
namespace {

TEST(ChannelHandlePayload, ExactBytesAndBack) {
  const auto bytes = encode_channel_handle_payload({0x1234, 0x60000010});
  const std::vector<unsigned char> expected = {1, 0, 0, 0, 0, 0, 0, 0,  0x34, 0x12, 0, 0, 0, 0, 0, 0,
                                               0x10, 0, 0, 0x60, 0, 0, 0, 0};
  std::vector<unsigned char> got;
  for (std::byte b : bytes) got.push_back(std::to_integer<unsigned char>(b));
  EXPECT_EQ(got, expected);
  const auto back = decode_channel_handle_payload(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->handle, 0x1234u);
  EXPECT_EQ(back->file_size, 0x60000010u);
}

TEST(ChannelHandlePayload, WhatIsRefused) {
  const auto good = encode_channel_handle_payload({8, 0x60000010});
  struct Case {
    const char* what;
    std::size_t at;  // the byte changed, or the size cut to
    bool cut;
  } cases[] = {{"a version of its own", 0, false},
               {"the reserved word set", 5, false},
               {"one byte short", 23, true},
               {"empty", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::byte> bytes(good.begin(), good.end());
    if (c.cut)
      bytes.resize(c.at);
    else
      bytes[c.at] = std::byte{2};
    EXPECT_FALSE(decode_channel_handle_payload(bytes).has_value());
  }
  std::vector<std::byte> longer(good.begin(), good.end());
  longer.push_back(std::byte{0});
  EXPECT_FALSE(decode_channel_handle_payload(longer).has_value());
  EXPECT_FALSE(decode_channel_handle_payload(encode_channel_handle_payload({0, 0x60000010})).has_value());
}

}  // namespace
}  // namespace quarn
