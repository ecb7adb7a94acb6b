// Accesses that a traced task makes but that cannot be recorded, seen
// through quarn_run: the channel's overflow flag says records are missing,
// the program runs on unharmed, and where the access can be recorded it is.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace e2e {
namespace {

using enum quarn::AccessMode;

// A folder whose path is past MAX_PATH: its listing is recorded when the
// system reports the path of its handle (Windows), else the loss is flagged
// (Wine 8 reports no such path).
TEST(LostRecords, ListingOfAFolderPastMaxPath) {
  const std::wstring dir = work_dir();
  // Two components: one may not pass 255 units.
  const std::wstring outer = L"\\\\?\\" + dir + L"\\" + std::wstring(200, L'o');
  const std::wstring folder = outer + L"\\" + std::wstring(100, L'i');
  ASSERT_TRUE(CreateDirectoryW(outer.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  HANDLE h = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::wstring reported(4096, L'\0');
  const bool system_reports = GetFinalPathNameByHandleW(h, reported.data(), 4096, 0) != 0;
  CloseHandle(h);
  const Traced t = trace({probe(), L"list", folder});
  ASSERT_EQ(t.exit_code, 0u) << t.err;
  if (system_reports) {
    EXPECT_TRUE(contains(t.records, {ReadDir, u16(folder)}));
    EXPECT_FALSE(t.tally.overflow);
  } else {
    EXPECT_TRUE(t.tally.overflow);
  }
  RemoveDirectoryW(folder.c_str());
  RemoveDirectoryW(outer.c_str());
}

// The DLL's view of the channel turns read-only under it (as pages that
// cannot be written would): the records that cannot be written are lost and
// flagged, and the program does not crash.
TEST(LostRecords, ChannelViewThatCannotBeWritten) {
  const std::wstring dir = work_dir();
  for (const std::wstring part : {L"data", L"index"}) {
    SCOPED_TRACE(utf8(u16(part)));
    const Traced t = trace({probe(), L"spoil-view", part, dir});
    EXPECT_EQ(t.exit_code, 0u) << t.err;
    EXPECT_TRUE(t.tally.overflow);
    EXPECT_FALSE(contains(t.records, {Read, u16(L"\\??\\" + dir + L"\\@after")}));
    EXPECT_EQ(t.tally.damaged, 0u);
  }
}

}  // namespace
}  // namespace e2e
