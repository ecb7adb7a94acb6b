#include <gtest/gtest.h>

#include "kit_core/child_image.h"

namespace {

kit::pe::Headers image(std::uint16_t machine, std::uint16_t magic, std::uint32_t entry, std::uint32_t size) {
  kit::pe::Headers h;
  h.machine = machine;
  h.magic = magic;
  h.entry_point_rva = entry;
  h.size_of_image = size;
  return h;
}

TEST(ChildImage, HeaderMustHoldTheThreadsStartAddress) {
  const auto x64 = image(0x8664, 0x20B, 0x14F0, 0xAB000);
  const auto x86 = image(0x014C, 0x10B, 0x14C0, 0x30000);
  struct Case {
    const char* what;
    const kit::pe::Headers& h;
    kit::Mode mode;
    std::uint64_t base, entry;
    bool is_it;
  } cases[] = {
      {"64-bit image at its base", x64, kit::Mode::x64, 0x140000000, 0x1400014F0, true},
      {"the same image moved", x64, kit::Mode::x64, 0x7FF600000000, 0x7FF6000014F0, true},
      {"32-bit image", x86, kit::Mode::x86, 0x400000, 0x4014C0, true},
      {"a 32-bit header where a 64-bit image is wanted", x86, kit::Mode::x64, 0x400000, 0x4014C0, false},
      {"a 64-bit header where a 32-bit image is wanted", x64, kit::Mode::x86, 0x140000000, 0x1400014F0, false},
      {"another entry point", x64, kit::Mode::x64, 0x140000000, 0x140001500, false},
      {"a base off the 64 KiB grid", x64, kit::Mode::x64, 0x140001000, 0x1400024F0, false},
      {"a start below the base", x64, kit::Mode::x64, 0x140000000, 0x13FFF14F0, false},
      {"no base", x64, kit::Mode::x64, 0, 0x14F0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kit::image_starts_thread(c.h, c.mode, c.base, c.entry), c.is_it);
  }
  EXPECT_FALSE(kit::image_starts_thread(image(0x8664, 0x20B, 0x20000, 0x10000), kit::Mode::x64, 0x140000000,
                                        0x140020000))
      << "an entry point past the image's end";
  EXPECT_FALSE(kit::image_starts_thread(image(0x8664, 0x20B, 0, 0x10000), kit::Mode::x64, 0x140000000, 0x140000000))
      << "an image without an entry point";
}

TEST(ChildImage, RememberedEntryPointsGiveTheBase) {
  kit::RecentEntryPoints recent;
  EXPECT_FALSE(recent.base_for(0x1400014F0)) << "nothing remembered yet";
  recent.remember(0x14F0);
  recent.remember(0x2A10);
  EXPECT_EQ(recent.base_for(0x1400014F0), 0x140000000u);
  EXPECT_EQ(recent.base_for(0x7FF6A0002A10), 0x7FF6A0000000u) << "a program seen before, moved";
  EXPECT_FALSE(recent.base_for(0x140003000)) << "an entry point whose low bits no RVA has";
  EXPECT_FALSE(recent.base_for(0x14F0)) << "a base of zero";
  recent.remember(0);
  EXPECT_FALSE(recent.base_for(0x140000000)) << "0 is never remembered";
}

TEST(ChildImage, TheNewestOfTheSlotsWins) {
  kit::RecentEntryPoints recent;
  // Two RVAs with the same low 16 bits: the later one is tried first.
  recent.remember(0x114F0);
  recent.remember(0x14F0);
  EXPECT_EQ(recent.base_for(0x1400114F0), 0x140010000u);
  recent.remember(0x114F0);  // already there: it keeps its slot, and is not made newest
  EXPECT_EQ(recent.base_for(0x1400114F0), 0x140010000u);
  kit::RecentEntryPoints pushed;
  pushed.remember(0xA000);
  for (std::uint32_t i = 1; i <= kit::RecentEntryPoints::SLOTS; ++i) pushed.remember(0x1000 + i * 0x10);
  EXPECT_FALSE(pushed.base_for(0x14000A000)) << "pushed out by SLOTS newer ones";
  EXPECT_EQ(pushed.base_for(0x140001010), 0x140000000u);
}

}  // namespace
