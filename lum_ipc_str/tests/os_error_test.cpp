/*
 * Checks fill_message_inserts against a table of texts with filled, escaped and untouched percent
 * signs.
 */
#include "lum_ipc_str/os_error.h"

#include <gtest/gtest.h>

namespace {

// The rows cover one and two digits, a closed and an unclosed format, "%%", "%0" and a '%' with
// nothing after it.
TEST(OsError, EveryInsertIsFilled) {
  struct Case {
    const char* text;
    const char* filled;
  } cases[] = {
      {"Bad EXE format for %1.", "Bad EXE format for 'p.exe'."},
      {"%1 is not a valid Win32 application.", "'p.exe' is not a valid Win32 application."},
      {"%1!s! and %2 and %12", "'p.exe' and 'p.exe' and 'p.exe'"},
      {"100%% sure, %0 kept, % at the end %", "100% sure, %0 kept, % at the end %"},
      {"%1!unclosed", "'p.exe'!unclosed"},
      {"no inserts (os error 5)", "no inserts (os error 5)"},
  };
  // The source text is printed on failure to show which row broke.
  for (const Case& c : cases) EXPECT_EQ(lum_ipc_str::fill_message_inserts(c.text, "'p.exe'"), c.filled) << c.text;
}

}  // namespace
