#include <gtest/gtest.h>

#include <string>

#include "hooked_process.h"
#include "windows/client/hook_table.h"
#include "windows/winapi_utils/final_path.h"
#include "windows/winapi_utils/wide_path_buf.h"

namespace quarn::test {
namespace {

TEST(FinalPathOfHandle, InPlaceUpToMaxPathThenOnTheHeap) {
  // The system needs room for the terminator: a path of 260 units already
  // takes the heap.
  struct Case {
    std::size_t units;
    bool heap;
  } cases[] = {{200, false}, {259, false}, {260, true}, {261, true}, {300, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.units);
    const std::wstring name(c.units - handle_path(L"").size() - 1, L'f');
    const std::wstring path = L"\\\\?\\" + scratch() + L"\\" + name;
    RemoveDirectoryW(path.c_str());
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    WidePathBuf buf;
    if (system_resolves(h)) {
      EXPECT_EQ(final_path_of_handle(h, buf), 0u);
      EXPECT_EQ(buf.view(), handle_path(name));
      EXPECT_EQ(buf.on_heap(), c.heap);
    } else {
      // The whole path or none: never a cut one.
      EXPECT_NE(final_path_of_handle(h, buf), 0u);
      EXPECT_EQ(buf.size(), 0u);
    }
    CloseHandle(h);
    RemoveDirectoryW(path.c_str());
  }
}

TEST(FinalPathOfHandle, NullAndInvalidHandlesFail) {
  WidePathBuf buf;
  EXPECT_NE(final_path_of_handle(nullptr, buf), 0u);
  EXPECT_NE(final_path_of_handle(INVALID_HANDLE_VALUE, buf), 0u);
  EXPECT_NE(final_path_of_handle(reinterpret_cast<HANDLE>(0x7FFC), buf), 0u);
}

TEST(WidePathBuf, TerminateGrowsAFullBuffer) {
  WidePathBuf buf;
  for (std::size_t i = 0; i < WidePathBuf::INLINE_UNITS; ++i) buf.data()[i] = u'a';
  buf.set_size(WidePathBuf::INLINE_UNITS);
  buf.terminate();
  EXPECT_TRUE(buf.on_heap());
  EXPECT_EQ(buf.view(), std::u16string(WidePathBuf::INLINE_UNITS, u'a'));
  EXPECT_EQ(buf.data()[WidePathBuf::INLINE_UNITS], u'\0');
}

TEST(HookTable, RowsInInstallationOrder) {
  const char* names[] = {"CreateProcessW",          "CreateProcessA",           "CreateProcessAsUserW",
                         "CreateProcessAsUserA",    "NtCreateUserProcess",      "NtCreateProcessEx",
                         "NtCreateProcess",         "NtTerminateProcess",       "NtCreateFile",
                         "NtOpenFile",
                         "NtSetInformationFile",    "NtDeleteFile",             "NtFsControlFile",
                         "NtQueryAttributesFile",   "NtQueryFullAttributesFile", "NtOpenSymbolicLinkObject",
                         "NtQueryInformationByName", "NtQueryDirectoryFile",    "NtQueryDirectoryFileEx"};
  ASSERT_EQ(hook_table().size(), std::size(names));
  for (std::size_t i = 0; i < std::size(names); ++i) EXPECT_STREQ(hook_table()[i].name, names[i]);
  // Functions this system lacks stay unresolved and unhooked; the rest resolved.
  for (std::size_t i = 4; i < std::size(names); ++i) {
    const bool exported = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), names[i]) != nullptr;
    EXPECT_EQ(*hook_table()[i].replaced_fn != nullptr, exported) << names[i];
  }
}

}  // namespace
}  // namespace quarn::test
