#include <gtest/gtest.h>

#include "kit_core/dll_name.h"

namespace {

struct Case {
  const char* path;
  const char* for_64;
  const char* for_32;
};

const Case CASES[] = {
    {"C:\\q\\quarn_preload_windows.dll", "C:\\q\\quarn_preload_windows.dll", "C:\\q\\quarn_preload_windows32.dll"},
    {"C:\\q\\quarn_preload_windows32.dll", "C:\\q\\quarn_preload_windows.dll", "C:\\q\\quarn_preload_windows32.dll"},
    {"quarn_preload_windows.DLL", "quarn_preload_windows.DLL", "quarn_preload_windows32.DLL"},
    {"Z:/home/me/build/hook.dll", "Z:/home/me/build/hook.dll", "Z:/home/me/build/hook32.dll"},
    // The last dot of the file name, not of a folder or an earlier dot.
    {"C:\\v1.2\\hook", "C:\\v1.2\\hook", "C:\\v1.2\\hook32"},
    {"C:\\q\\hook.x.dll", "C:\\q\\hook.x.dll", "C:\\q\\hook.x32.dll"},
    {"C:hook.dll", "C:hook.dll", "C:hook32.dll"},
    {"hook", "hook", "hook32"},
    {"32.dll", ".dll", "32.dll"},
    {"", "", "32"},
};

TEST(DllName, ThirtyTwoBeforeTheLastDotBothWays) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(kit::dll_name_for_bitness(c.path, kit::Mode::x64), c.for_64);
    EXPECT_EQ(kit::dll_name_for_bitness(c.path, kit::Mode::x86), c.for_32);
  }
}

TEST(DllName, IdempotentAndTheDirectionsUndoEachOther) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.path);
    for (kit::Mode m : {kit::Mode::x64, kit::Mode::x86}) {
      const std::string once = kit::dll_name_for_bitness(c.path, m);
      EXPECT_EQ(kit::dll_name_for_bitness(once, m), once);
    }
    const std::string for_64 = kit::dll_name_for_bitness(c.path, kit::Mode::x64);
    EXPECT_EQ(kit::dll_name_for_bitness(kit::dll_name_for_bitness(for_64, kit::Mode::x86), kit::Mode::x64), for_64);
  }
}

}  // namespace
