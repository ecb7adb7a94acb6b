/*
 * Checks how a path in the Windows folder is rewritten to the place a 32-bit process reaches, with
 * system32 becoming SysWOW64, Sysnative becoming System32, and exempt subfolders or foreign paths
 * left alone.
 */
#include "windows/convert/wow64_redirect.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

std::u16string applied(std::u16string_view path, std::u16string_view windows) {
  const auto r = wow64_rewrite(path, windows);
  // No path in the table equals this marker, so a refusal cannot pass for a rewrite that returned
  // its input.
  if (!r) return u"(as given)";
  std::u16string out(path);
  // The rewrite is an edit on the given text, so the rest keeps its spelling:
  // `c:\WINDOWS\System32` ends as `c:\WINDOWS\SysWOW64`.
  out.replace(r->at, r->length, r->replacement);
  return out;
}

TEST(Wow64Rewrite, TheSystemsFoldersAsA32BitProcessReachesThem) {
  struct Case {
    std::u16string_view path;
    std::u16string_view expected;
  } cases[] = {
      {u"\\??\\C:\\windows\\system32\\cmd.exe", u"\\??\\C:\\windows\\SysWOW64\\cmd.exe"},
      {u"\\??\\c:\\WINDOWS\\System32", u"\\??\\c:\\WINDOWS\\SysWOW64"},
      {u"\\??\\C:\\windows\\system32\\", u"\\??\\C:\\windows\\SysWOW64\\"},
      {u"\\??\\C:\\windows\\system32\\drivers\\x.sys", u"\\??\\C:\\windows\\SysWOW64\\drivers\\x.sys"},
      {u"\\??\\C:\\windows\\system32\\catroot2x", u"\\??\\C:\\windows\\SysWOW64\\catroot2x"},
      {u"\\??\\C:\\windows\\Sysnative\\kernel32.dll", u"\\??\\C:\\windows\\System32\\kernel32.dll"},
      {u"\\??\\C:\\windows\\sysnative", u"\\??\\C:\\windows\\System32"},
      // Left where they are by the system.
      {u"\\??\\C:\\windows\\system32\\drivers\\etc\\hosts", u"(as given)"},
      {u"\\??\\C:\\windows\\system32\\Drivers\\Etc", u"(as given)"},
      {u"\\??\\C:\\windows\\system32\\spool\\x", u"(as given)"},
      {u"\\??\\C:\\windows\\system32\\catroot", u"(as given)"},
      {u"\\??\\C:\\windows\\system32\\catroot2\\x", u"(as given)"},
      {u"\\??\\C:\\windows\\system32\\driverstore\\x", u"(as given)"},
      {u"\\??\\C:\\windows\\system32\\logfiles", u"(as given)"},
      // Not the system's folder.
      {u"\\??\\C:\\windows\\system32x\\a", u"(as given)"},
      {u"\\??\\C:\\windows\\syswow64\\a", u"(as given)"},
      {u"\\??\\C:\\windowsx\\system32\\a", u"(as given)"},
      {u"\\??\\D:\\windows\\system32\\a", u"(as given)"},
      {u"\\??\\C:\\windows", u"(as given)"},
      {u"\\\\?\\C:\\windows\\system32\\a", u"(as given)"},  // a resolved path: already where it leads
      {u"C:\\windows\\system32\\a", u"(as given)"},
      {u"", u"(as given)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(applied(c.path, u"C:\\windows"), c.expected) << testing::PrintToString(std::u16string(c.path));
  // With no Windows folder known there is nothing to match against, so even a system32 path stays.
  EXPECT_EQ(applied(u"\\??\\C:\\windows\\system32\\a", u""), u"(as given)");
}

}  // namespace
}  // namespace quarn
