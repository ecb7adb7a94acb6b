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
  put32(opt + 16, 0x1230);  // AddressOfEntryPoint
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
    EXPECT_EQ(r.headers.entry_point_rva, 0x1230u);
    EXPECT_EQ(kit::pe::data_directory(r.headers, b, kit::pe::DIR_IMPORT).rva, 0x2000u);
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

// One executable section at RVA 0x1000 (file 0x200) holding code at its
// start and an export directory at RVA 0x1100: export 1 "Stub" is code,
// export 2 forwards to "y.Target".
std::vector<std::uint8_t> image_with_exports(std::uint32_t function_count) {
  auto b = headers(0x8664, 0x20B);
  const std::size_t opt = 0x80 + 24, dirs = opt + 112, sec = opt + 240;
  b.resize(0x400, 0);
  auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&b[at], &v, 2); };
  auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
  put16(0x80 + 6, 1);  // one section
  put32(opt + 60, 0x200);  // SizeOfHeaders
  put32(dirs, 0x1100);
  put32(dirs + 4, 0x100);
  put32(dirs + 8, 0);  // no imports
  std::memcpy(&b[sec], ".text\0\0\0", 8);
  put32(sec + 8, 0x200);
  put32(sec + 12, 0x1000);
  put32(sec + 16, 0x200);
  put32(sec + 20, 0x200);
  put32(sec + 36, 0x60000020);  // code, execute, read
  b[0x200] = 0xC3;
  const std::size_t e = 0x300;
  put32(e + 16, 1);  // ordinal base
  put32(e + 20, function_count);
  put32(e + 24, 1);  // names
  put32(e + 28, 0x1140);
  put32(e + 32, 0x1150);
  put32(e + 36, 0x1160);
  put32(0x340, 0x1000);
  put32(0x344, 0x1190);  // inside the export directory: a forwarder
  put32(0x350, 0x1170);
  put16(0x360, 0);
  std::memcpy(&b[0x370], "Stub", 5);
  std::memcpy(&b[0x390], "y.Target", 9);
  return b;
}

TEST(PeExports, CodeExportsWithoutForwarders) {
  const auto exports = kit::pe::code_exports(image_with_exports(2));
  ASSERT_EQ(exports.size(), 1u);
  EXPECT_EQ(exports[0].rva, 0x1000u);
  EXPECT_EQ(exports[0].ordinal, 1u);
  EXPECT_EQ(exports[0].name, "Stub");
}

TEST(PeExports, ACountBeyondTheFileIsCutToIt) {
  // 0xC0000000 functions once made the reader allocate 48 GB of names.
  const auto exports = kit::pe::code_exports(image_with_exports(0xC0000000u));
  ASSERT_EQ(exports.size(), 1u);
  EXPECT_EQ(exports[0].name, "Stub");
}

}  // namespace
