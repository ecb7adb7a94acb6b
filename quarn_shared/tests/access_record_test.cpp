#include "quarn_shared/access_record.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarn {
namespace {

TEST(AccessRecord, EncodesWriteOfFourUnitPath) {
  const char16_t path[] = u"C:\\a";
  std::vector<std::byte> buf(record_size(4));
  encode_record(buf.data(), AccessMode::Write, path, 4);
  const std::vector<unsigned> expected = {0x01, 8, 0, 0, 0, 0, 0, 0, 0, 0x43, 0, 0x3A, 0, 0x5C, 0, 0x61, 0};
  ASSERT_EQ(buf.size(), expected.size());
  for (size_t i = 0; i < buf.size(); ++i) EXPECT_EQ(std::to_integer<unsigned>(buf[i]), expected[i]) << i;
}

TEST(AccessRecord, EmptyPathIsNineBytes) {
  std::vector<std::byte> buf(record_size(0), std::byte{0xEE});
  encode_record(buf.data(), AccessMode::ReadDir, nullptr, 0);
  ASSERT_EQ(buf.size(), 9u);
  EXPECT_EQ(std::to_integer<int>(buf[0]), 3);
  for (size_t i = 1; i < 9; ++i) EXPECT_EQ(std::to_integer<int>(buf[i]), 0);
}

struct MaskCase {
  std::uint32_t mask;
  std::optional<AccessMode> mode;
};

TEST(AccessRecord, ModeFromAccessMask) {
  const MaskCase cases[] = {
      {0x00000000, AccessMode::Read},
      {0x00000080, AccessMode::Read},           // FILE_READ_ATTRIBUTES
      {0x00110080, std::nullopt},               // DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES
      {0x00010000, std::nullopt},               // DELETE
      {0x00010001, AccessMode::Read},           // DELETE | FILE_READ_DATA
      {0x00010002, AccessMode::Write},          // DELETE | FILE_WRITE_DATA
      {0x00000004, AccessMode::Write},          // FILE_APPEND_DATA
      {0xC0000000, AccessMode::ReadWrite},      // GENERIC_READ | GENERIC_WRITE
      {0x00000005, AccessMode::ReadWrite},      // FILE_READ_DATA | FILE_APPEND_DATA
      {0x10000000, AccessMode::Read},           // GENERIC_ALL
      {0x02000000, AccessMode::Read},           // MAXIMUM_ALLOWED
      {0x02010000, AccessMode::Read},           // DELETE | MAXIMUM_ALLOWED
      {0x00010020, AccessMode::Read},           // DELETE | FILE_EXECUTE
      {0x40000000, AccessMode::Write},          // GENERIC_WRITE
      {0x000C0100, AccessMode::Read},           // WRITE_DAC | WRITE_OWNER | FILE_WRITE_ATTRIBUTES
  };
  for (const auto& c : cases) EXPECT_EQ(mode_from_access_mask(c.mask), c.mode) << std::hex << c.mask;
}

}  // namespace
}  // namespace quarn
