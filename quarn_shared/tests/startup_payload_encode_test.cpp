/*
 * Checks the startup payload from the writing side, first against literal bytes and then by
 * decoding what was built. Each path follows its own 8-byte little-endian length, and that length
 * counts bytes, not characters.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "quarn_shared/ipc/startup_payload.h"

namespace {

std::vector<unsigned char> as_bytes(const std::vector<std::byte>& v) {
  std::vector<unsigned char> out;
  for (std::byte b : v) out.push_back(std::to_integer<unsigned char>(b));
  return out;
}

TEST(StartupPayload, ExactBytes) {
  const auto payload = quarn::build_startup_payload(u"C:\\c", "D.dll");
  // Four UTF-16 units make the first length 8. The second is 6 because it counts the five
  // characters of D.dll and the terminating zero.
  const std::vector<unsigned char> expected = {
      8, 0, 0, 0, 0, 0, 0, 0, 'C', 0, ':', 0, '\\', 0, 'c', 0,     // channel_path, no zero unit
      6, 0, 0, 0, 0, 0, 0, 0, 'D', '.', 'd', 'l', 'l', 0};          // dll_path with its zero byte
  EXPECT_EQ(as_bytes(payload), expected);
}

// What the runner writes is what the DLL reads back.
TEST(StartupPayload, DecodesBack) {
  const std::u16string channel = u"Z:\\tmp\\quarn \x00e9\\channel";
  const std::string dll = "Z:\\build\\bin\\quarn_preload_windows.dll";
  const auto payload = quarn::build_startup_payload(channel, dll);
  const auto decoded = quarn::StartupPayload::decode(payload.data(), payload.size());
  ASSERT_TRUE(decoded.ok());
  ASSERT_EQ(decoded.payload.channel_path.size(), 2 * channel.size());
  EXPECT_EQ(std::memcmp(decoded.payload.channel_path.data(), channel.data(), 2 * channel.size()), 0);
  ASSERT_EQ(decoded.payload.dll_path.size(), dll.size() + 1);
  // Building a string from the bare pointer relies on the zero byte that the encoder stored.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded.payload.dll_path.data())), dll);
}

}  // namespace
