/*
 * Pins the byte layout of a record: a mode byte, the path length in bytes as eight little-endian
 * bytes, then the UTF-16 units.
 */
#include "quarn_shared/access_record.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarn {
namespace {

TEST(AccessRecord, EncodesWriteOfFourUnitPath) {
  const char16_t path[] = u"C:\\a";
  std::vector<std::byte> buf(record_size(4));
  encode_record(buf.data(), AccessMode::Write, path, 4);
  // Four units give a length of 8, so the record is 9 + 8 = 17 bytes.
  const std::vector<unsigned> expected = {0x01, 8, 0, 0, 0, 0, 0, 0, 0, 0x43, 0, 0x3A, 0, 0x5C, 0, 0x61, 0};
  ASSERT_EQ(buf.size(), expected.size());
  for (size_t i = 0; i < buf.size(); ++i) EXPECT_EQ(std::to_integer<unsigned>(buf[i]), expected[i]) << i;
}

TEST(AccessRecord, EmptyPathIsNineBytes) {
  // The 0xEE fill proves that the encoder writes the zero length itself.
  std::vector<std::byte> buf(record_size(0), std::byte{0xEE});
  encode_record(buf.data(), AccessMode::ReadDir, nullptr, 0);
  ASSERT_EQ(buf.size(), 9u);
  EXPECT_EQ(std::to_integer<int>(buf[0]), 3);
  for (size_t i = 1; i < 9; ++i) EXPECT_EQ(std::to_integer<int>(buf[i]), 0);
}

}  // namespace
}  // namespace quarn
