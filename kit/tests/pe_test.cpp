#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kit_core/pe.h"

namespace {

// The smallest headers the parser accepts: DOS stub pointer, NT signature,
// file header, optional header with 16 data directories, no sections.
std::vector<std::uint8_t> headers(std::uint16_t machine, std::uint16_t magic) {
  const bool plus = magic == 0x20B;
  const std::uint32_t lfanew = 0x80, opt = lfanew + 24;
  const std::uint16_t opt_size = plus ? 240 : 224;
  std::vector<std::uint8_t> b(opt + opt_size, 0);
  auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&b[at], &v, 2); };
  auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
  put16(0, 0x5A4D);
  put32(0x3C, lfanew);
  put32(lfanew, 0x00004550);
  put16(lfanew + 4, machine);
  put16(lfanew + 20, opt_size);
  put16(opt, magic);
  put32(opt + 56, 0x9000);  // SizeOfImage
  put32(opt + (plus ? 108 : 92), 16);
  put32(opt + (plus ? 112 : 96) + 8, 0x2000);  // import directory rva
  return b;
}

TEST(PeHeaders, OnlyAmd64ImagesAreX64) {
  struct Case {
    const char* what;
    std::uint16_t machine, magic;
    bool x64;
  } cases[] = {
      {"x86-64", 0x8664, 0x20B, true},
      {"32-bit x86", 0x014C, 0x10B, false},
      {"ARM64", 0xAA64, 0x20B, false},
      {"x86-64 machine with a PE32 header", 0x8664, 0x10B, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto b = headers(c.machine, c.magic);
    const auto r = kit::pe::parse_headers(b);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.headers.is_x64(), c.x64);
    EXPECT_EQ(r.headers.size_of_image, 0x9000u);
    EXPECT_EQ(kit::pe::data_directory(r.headers, b, kit::pe::kDirImport).rva, 0x2000u);
  }
}

TEST(PeHeaders, DamagedHeadersAreErrorsNotReads) {
  auto b = headers(0x8664, 0x20B);
  EXPECT_EQ(kit::pe::parse_headers(std::span(b).first(0x40)).error, kit::pe::Error::too_small);
  auto bad = b;
  bad[0] = 'X';
  EXPECT_EQ(kit::pe::parse_headers(bad).error, kit::pe::Error::bad_dos_signature);
  bad = b;
  bad[0x80] = 'X';
  EXPECT_EQ(kit::pe::parse_headers(bad).error, kit::pe::Error::bad_nt_signature);
  bad = b;
  bad[0x3C] = 0xF0;  // e_lfanew past the end
  bad[0x3D] = 0xFF;
  EXPECT_EQ(kit::pe::parse_headers(bad).error, kit::pe::Error::too_small);
  EXPECT_TRUE(kit::pe::code_exports(b).empty());
}

}  // namespace
