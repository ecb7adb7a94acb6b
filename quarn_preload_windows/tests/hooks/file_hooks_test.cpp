#include <gtest/gtest.h>

#include "hooked_process.h"

namespace quarn::test {
namespace {

void dump(const char* what, std::uint64_t m) {
  printf("== %s\n", what);
  for (const auto& r : channel().since(m)) {
    printf("  %s %s\n", std::string(access_mode_name(uint8_t(r.mode))).c_str(), narrow(r.path).c_str());
  }
}

TEST(Explore, Operations) {
  auto m = channel().mark();
  make_file(L"a.txt");
  dump("make_file a.txt", m);
  m = channel().mark();
  HANDLE h = CreateFileW((scratch() + L"\\a.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  CloseHandle(h);
  dump("read a.txt", m);
  m = channel().mark();
  GetFileAttributesW((scratch() + L"\\missing.txt").c_str());
  dump("GetFileAttributesW missing", m);
  m = channel().mark();
  WIN32_FILE_ATTRIBUTE_DATA d;
  GetFileAttributesExW((scratch() + L"\\a.txt").c_str(), GetFileExInfoStandard, &d);
  dump("GetFileAttributesExW", m);
  make_dir(L"d");
  make_file(L"d\\x.c");
  make_file(L"d\\y.c");
  make_file(L"d\\z.h");
  m = channel().mark();
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW((scratch() + L"\\d\\*.c").c_str(), &fd);
  dump("FindFirstFileW", m);
  m = channel().mark();
  while (FindNextFileW(f, &fd)) {}
  FindClose(f);
  dump("FindNextFileW", m);
  m = channel().mark();
  MoveFileExW((scratch() + L"\\a.txt").c_str(), (scratch() + L"\\b.txt").c_str(), 0);
  dump("MoveFileExW", m);
  m = channel().mark();
  CreateHardLinkW((scratch() + L"\\c.txt").c_str(), (scratch() + L"\\b.txt").c_str(), nullptr);
  dump("CreateHardLinkW", m);
  m = channel().mark();
  wchar_t buf[512];
  QueryDosDeviceW(L"C:", buf, 512);
  dump("QueryDosDeviceW", m);
  m = channel().mark();
  DeleteFileW((scratch() + L"\\c.txt").c_str());
  dump("DeleteFileW", m);
  m = channel().mark();
  CreateDirectoryW((scratch() + L"\\e").c_str(), nullptr);
  dump("CreateDirectoryW", m);
  m = channel().mark();
  h = CreateFileW((scratch() + L"\\e").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  dump("open dir", m);
  m = channel().mark();
  wchar_t fp[600];
  DWORD n = GetFinalPathNameByHandleW(h, fp, 600, 0);
  dump("GetFinalPathNameByHandleW", m);
  printf("final: %d %ls\n", (int)n, fp);
  CloseHandle(h);
}

}  // namespace
}  // namespace quarn::test
