// Accesses whose path cannot be had: the channel's overflow flag says a
// record is missing when the call could reach a file, and only then; the
// hooked call itself, its status and the thread's last error stay as they
// would be unhooked.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "hooked_process.h"
#include "nt_prototypes/ntdll.h"
#include "nt_calls.h"
#include "windows/detours/nt/file_hooks.h"


namespace quarn::test {
namespace {

using Records = std::vector<Record>;

// Whether a call sets the flag, and the records it made; the flag is
// cleared again for the tests that follow.
struct Outcome {
  bool flagged;
  Records records;
};
Outcome outcome_of(const std::function<void()>& call) {
  const std::uint64_t m = channel().mark();
  call();
  if (channel().overflowed()) {
    channel().clear_overflow(m);
    return {true, {}};
  }
  return {false, channel().since(m)};
}

std::wstring full(const std::wstring& rel) { return scratch() + L"\\" + rel; }

// A directory whose handle path is 300 units long: Wine cannot report it.
class LongDirectory {
 public:
  LongDirectory() : path_(L"\\\\?\\" + full(std::wstring(300 - handle_path(L"").size() - 1, L'l'))) {
    CreateDirectoryW(path_.c_str(), nullptr);
    handle_ = CreateFileW(path_.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, SHARE_ALL, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }
  // The removal is a deletion that Wine makes through a handle of this
  // path, which it cannot report: a loss, which the next test must not see.
  ~LongDirectory() {
    CloseHandle(handle_);
    const std::uint64_t m = channel().mark();
    RemoveDirectoryW(path_.c_str());
    if (channel().overflowed()) channel().clear_overflow(m);
  }
  HANDLE get() const { return handle_; }

 private:
  std::wstring path_;
  HANDLE handle_;
};

NTSTATUS list(HANDLE h) {
  static const auto query = ntdll_export<NtQueryDirectoryFileFn>("NtQueryDirectoryFile");
  alignas(8) std::byte buffer[512];
  IO_STATUS_BLOCK io{};
  return query(h, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer, FileDirectoryInformation, TRUE, nullptr,
               FALSE);
}

// Handles whose path the hook cannot have: which of them could reach a file.
TEST(LostRecords, HandlesThatReachNoFileDoNotFlag) {
  HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(closed);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  HANDLE null_device = CreateFileW(L"NUL", GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(null_device, INVALID_HANDLE_VALUE);
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr);
  struct Case {
    const char* what;
    HANDLE handle;
  } cases[] = {
      {"null", nullptr}, {"closed", closed},           {"an event", event},
      {"a pipe", read_end}, {"the null device", null_device}, {"a console", console},
  };
  for (const Case& c : cases) {
    if (c.handle == INVALID_HANDLE_VALUE) continue;  // no console here
    SCOPED_TRACE(c.what);
    NTSTATUS hooked = 0;
    EXPECT_FALSE(outcome_of([&] { hooked = list(c.handle); }).flagged);
    EXPECT_EQ(hooked, list(c.handle)) << "the call's status is the system's";
    // The same handle as the root of a relative name.
    ObjectName under(u"x", c.handle);
    FILE_BASIC_INFORMATION info;
    const auto query = ntdll_export<NtQueryAttributesFileFn>("NtQueryAttributesFile");
    EXPECT_FALSE(outcome_of([&] { query(under.get(), &info); }).flagged);
  }
  for (HANDLE h : {event, read_end, write_end, null_device, console})
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

TEST(LostRecords, FileSystemHandleWithoutAPathFlags) {
  LongDirectory dir;
  ASSERT_NE(dir.get(), INVALID_HANDLE_VALUE);
  const auto outcome = outcome_of([&] { list(dir.get()); });
  if (system_resolves(dir.get())) {
    EXPECT_FALSE(outcome.flagged);
    EXPECT_EQ(outcome.records.size(), 1u);
  } else {
    EXPECT_TRUE(outcome.flagged);
  }
}

// A successful hooked call whose recording failed leaves the thread's last
// error (and last status) as the unhooked call leaves them.
TEST(LostRecords, LastErrorOfTheCallerIsKept) {
  LongDirectory dir;
  ASSERT_NE(dir.get(), INVALID_HANDLE_VALUE);
  HANDLE scratch_dir = CreateFileW(scratch().c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, SHARE_ALL, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(scratch_dir, INVALID_HANDLE_VALUE);
  HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(closed);
  for (HANDLE h : {dir.get(), scratch_dir, closed}) {
    // What the unhooked call leaves, then the same through the hook.
    SetLastError(0x4D2);
    alignas(8) std::byte buffer[512];
    IO_STATUS_BLOCK io{};
    replaced_NtQueryDirectoryFile(h, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer, FileDirectoryInformation,
                                  TRUE, nullptr, FALSE);
    const DWORD error_unhooked = GetLastError();
    const NTSTATUS status_unhooked = RtlGetLastNtStatus();
    SetLastError(0x4D2);
    NTSTATUS status = 0;
    outcome_of([&] { status = list(h); });
    EXPECT_EQ(GetLastError(), error_unhooked);
    EXPECT_EQ(error_unhooked, 0x4D2u);
    EXPECT_EQ(RtlGetLastNtStatus(), status_unhooked);
    if (h == dir.get()) {
      EXPECT_EQ(status, 0) << "the listing itself succeeds";
    }
  }
  CloseHandle(scratch_dir);
}

// A root of the object manager's namespace: a relative name under it can
// reach a file (\??\C:\...), and its path cannot be had as a file path.
TEST(LostRecords, NameUnderAnObjectDirectoryFlags) {
  ObjectName root_name(u"\\");
  HANDLE root = nullptr;
  ASSERT_EQ(NtOpenDirectoryObject(&root, 0x0003 /* DIRECTORY_QUERY | DIRECTORY_TRAVERSE */, root_name.get()), 0);
  ObjectName win_ini(u"??\\C:\\windows\\win.ini", root);
  FILE_BASIC_INFORMATION info;
  const auto query = ntdll_export<NtQueryAttributesFileFn>("NtQueryAttributesFile");
  NTSTATUS hooked = 0;
  EXPECT_TRUE(outcome_of([&] { hooked = query(win_ini.get(), &info); }).flagged);
  EXPECT_EQ(hooked, replaced_NtQueryAttributesFile(win_ini.get(), &info));
  CloseHandle(root);
}

// A symbolic link of the object manager as the root: the system follows it
// and parses the name in its target, so both a relative name and one that
// begins with a backslash (\??\C: + \windows\win.ini) can reach a file.
// The link's own path is no file path that Windows reports (Wine reports
// its target): the file reached is recorded, or the loss flagged.
TEST(LostRecords, NameUnderASymbolicLinkIsRecordedOrFlagged) {
  ObjectName link_name(u"\\??\\C:");
  HANDLE link = nullptr;
  ASSERT_EQ(replaced_NtOpenSymbolicLinkObject(&link, 0x0001 /* SYMBOLIC_LINK_QUERY */, link_name.get()), 0);
  const auto query = ntdll_export<NtQueryAttributesFileFn>("NtQueryAttributesFile");
  for (const char16_t* name : {u"windows\\win.ini", u"\\windows\\win.ini"}) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(name)));
    ObjectName under(name, link);
    FILE_BASIC_INFORMATION info;
    NTSTATUS hooked = 0;
    const Outcome o = outcome_of([&] { hooked = query(under.get(), &info); });
    if (!o.flagged) {
      ASSERT_EQ(o.records.size(), 1u);
      EXPECT_TRUE(o.records[0].path.ends_with(u"C:\\windows\\win.ini")) << testing::PrintToString(o.records[0].path);
    }
    EXPECT_EQ(hooked, replaced_NtQueryAttributesFile(under.get(), &info));
  }
  CloseHandle(link);
}

// A join that PathAllocCombine refuses (past its length limit): the root is
// a directory, so something on the file system was asked for.
TEST(LostRecords, RefusedJoinFlags) {
  HANDLE scratch_dir = CreateFileW(scratch().c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, SHARE_ALL, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(scratch_dir, INVALID_HANDLE_VALUE);
  std::u16string deep;
  while (deep.size() < 32700) deep += u"abcdefgh\\";
  ObjectName name(deep, scratch_dir);
  FILE_BASIC_INFORMATION info;
  const auto query = ntdll_export<NtQueryAttributesFileFn>("NtQueryAttributesFile");
  EXPECT_TRUE(outcome_of([&] { query(name.get(), &info); }).flagged);
  ObjectName shallow(u"abcdefgh", scratch_dir);
  EXPECT_FALSE(outcome_of([&] { query(shallow.get(), &info); }).flagged);
  CloseHandle(scratch_dir);
}

// An open by file id names the id's bytes, not a path: the record comes from
// the handle the call returns, and a refused open on a volume flags.
TEST(LostRecords, OpenByFileIdIsRecordedFromItsHandle) {
  make_file(L"by-id.txt");
  HANDLE file = CreateFileW(full(L"by-id.txt").c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(file, &info));
  CloseHandle(file);
  HANDLE volume_hint = CreateFileW(scratch().c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, SHARE_ALL, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(volume_hint, INVALID_HANDLE_VALUE);
  const auto open = ntdll_export<NtOpenFileFn>("NtOpenFile");
  const auto open_by_id = [&](ULONGLONG id) {
    std::u16string id_units(4, u'\0');
    std::memcpy(id_units.data(), &id, 8);
    ObjectName name(id_units, volume_hint);
    HANDLE h = nullptr;
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = open(&h, GENERIC_READ | SYNCHRONIZE, name.get(), &io, SHARE_ALL, 0x2000 | OPT_SYNC);
    if (h != nullptr) CloseHandle(h);
    return status;
  };
  const ULONGLONG id = (ULONGLONG(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  NTSTATUS status = 0;
  const auto found = outcome_of([&] { status = open_by_id(id); });
  if (status >= 0) {
    EXPECT_FALSE(found.flagged);
    EXPECT_EQ(found.records, (Records{{AccessMode::Read, handle_path(L"by-id.txt")}}));
  } else {
    EXPECT_TRUE(found.flagged) << "the system refused the id: " << std::hex << status;
  }
  const auto missing = outcome_of([&] { status = open_by_id(0x7FFFFFFFFFFFFFF0ull); });
  EXPECT_LT(status, 0);
  EXPECT_TRUE(missing.flagged);
  CloseHandle(volume_hint);
  DeleteFileW(full(L"by-id.txt").c_str());
}

}  // namespace
}  // namespace quarn::test
