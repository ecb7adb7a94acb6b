// The NT file hooks in a traced process: real calls on real files, through
// the hooks that the kit installed on ntdll, checked against the records the
// channel holds and against the status of the same call made unhooked.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "hooked_process.h"
#include "nt_calls.h"
#include "nt_prototypes/ntdll.h"
#include "windows/detours/nt/file_hooks.h"


namespace quarn::test {
namespace {

using Records = std::vector<Record>;

// The records a call makes; a call that sets the overflow flag fails the
// test (nothing may flag by default) and the flag is cleared for the rest.
Records records_of(const std::function<void()>& call) {
  // mark() is the count of claimed slots, so whatever is claimed from here on is taken as the
  // call's own. A hooked call made by another thread in the meantime would be counted too.
  const std::uint64_t m = channel().mark();
  call();
  if (channel().overflowed()) {
    ADD_FAILURE() << "the call set the overflow flag";
    // After a loss the count word holds just the flag (name_record_test expects exactly
    // OVERFLOW_FLAG), so the clearing is given the count from before the call.
    channel().clear_overflow(m);
    // The failure has to be added above, because an empty list alone would satisfy the tests that
    // expect no record.
    return {};
  }
  return channel().since(m);
}

// Whether a call sets the overflow flag; it is cleared again afterwards.
bool flags_a_loss(const std::function<void()>& call) {
  const std::uint64_t m = channel().mark();
  call();
  const bool flagged = channel().overflowed();
  // Left set, the flag would make the next records_of() fail for a call that lost nothing.
  if (flagged) channel().clear_overflow(m);
  return flagged;
}

std::wstring full(const std::wstring& rel) { return scratch() + L"\\" + rel; }

// Tries both deletions and ignores their results: DeleteFileW fails on a directory and
// RemoveDirectoryW on a file, so the one that fits takes effect. A directory that still has
// entries stays.
void remove_any(const std::wstring& rel) {
  DeleteFileW(full(rel).c_str());
  RemoveDirectoryW(full(rel).c_str());
}

// A joined path: the root's handle path and the name, as PathAllocCombine
// gives it (Wine drops the \\?\ prefix of a short base; Windows keeps it).
bool is_joined(const Record& r, AccessMode mode, const std::wstring& rel) {
  // substr(4) drops the four units of `\\?\`, so for `\\?\C:\s\lib\a.h` the record may also read
  // `C:\s\lib\a.h`. The mode must match in either form.
  const std::u16string dos = handle_path(rel);
  return r.mode == mode && (r.path == dos || r.path == dos.substr(4));
}

TEST(CreateFileW, ReadWriteAndBoth) {
  make_file(L"cf.txt");
  struct Case {
    DWORD access, disposition;
    AccessMode mode;
  } cases[] = {
      {GENERIC_READ, OPEN_EXISTING, AccessMode::Read},
      {GENERIC_WRITE, CREATE_ALWAYS, AccessMode::Write},
      {GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, AccessMode::ReadWrite},
  };
  // The mode follows the access asked for, not the disposition: CREATE_ALWAYS with GENERIC_WRITE
  // is a Write, OPEN_ALWAYS with both rights a ReadWrite.
  for (const auto& c : cases) {
    HANDLE h = INVALID_HANDLE_VALUE;
    const auto records = records_of([&] {
      h = CreateFileW(full(L"cf.txt").c_str(), c.access, FILE_SHARE_READ, nullptr, c.disposition, 0, nullptr);
    });
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // The whole list is compared, so a second record for the same open would fail the case as
    // surely as a missing one. The path is the NT form that CreateFileW passes down, not the text
    // given to it.
    EXPECT_EQ(records, (Records{{c.mode, nt_path(L"cf.txt")}})) << c.access;
  }
}

enum class Before { Missing, File, Dir };

// Clears the name first, whatever kind of entry an earlier case left there, so that Missing needs
// no step of its own and a file can follow a directory of the same name.
void prepare(const std::wstring& rel, Before before) {
  remove_any(rel);
  if (before == Before::File) make_file(rel);
  if (before == Before::Dir) make_dir(rel);
}

TEST(NtCreateFile, DispositionsAndDirectoryCreation) {
  const auto nt_create_file = ntdll_export<NtCreateFileFn>("NtCreateFile");
  constexpr ACCESS_MASK LIST = FILE_LIST_DIRECTORY | SYNCHRONIZE;
  struct Case {
    ULONG disposition, options;
    ACCESS_MASK access;
    Before before;
    std::optional<AccessMode> mode;
  } cases[] = {
      {DISP_SUPERSEDE, OPT_NON_DIRECTORY, GENERIC_WRITE, Before::File, AccessMode::Write},
      {DISP_OPEN, OPT_NON_DIRECTORY, GENERIC_READ, Before::Missing, AccessMode::Read},
      {DISP_CREATE, OPT_NON_DIRECTORY, GENERIC_READ | GENERIC_WRITE, Before::Missing, AccessMode::ReadWrite},
      {DISP_CREATE, OPT_NON_DIRECTORY, GENERIC_WRITE, Before::File, AccessMode::Write},
      {DISP_OPEN_IF, OPT_NON_DIRECTORY, GENERIC_READ, Before::Missing, AccessMode::Read},
      {DISP_OVERWRITE, OPT_NON_DIRECTORY, GENERIC_WRITE, Before::File, AccessMode::Write},
      {DISP_OVERWRITE_IF, OPT_NON_DIRECTORY, GENERIC_WRITE, Before::Missing, AccessMode::Write},
      {DISP_CREATE, OPT_DIRECTORY, LIST, Before::Missing, AccessMode::CreateDir},
      {DISP_CREATE, OPT_DIRECTORY, LIST, Before::Dir, AccessMode::CreateDir},
      {DISP_OPEN_IF, OPT_DIRECTORY, LIST, Before::Dir, AccessMode::CreateDir},
      {DISP_OPEN_IF, OPT_DIRECTORY, DELETE, Before::Missing, AccessMode::CreateDir},
      {DISP_OPEN, OPT_DIRECTORY, LIST, Before::Dir, AccessMode::Read},
      {DISP_OVERWRITE_IF, OPT_DIRECTORY, GENERIC_WRITE, Before::Missing, AccessMode::Write},
      {DISP_OPEN, OPT_NON_DIRECTORY, DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES, Before::File, std::nullopt},
      // Writing alone where the old bytes stay; FILE_OPEN_IF decides after the call.
      {DISP_OPEN, OPT_NON_DIRECTORY, GENERIC_WRITE, Before::File, AccessMode::ReadWrite},
      {DISP_OPEN, OPT_NON_DIRECTORY, GENERIC_WRITE, Before::Missing, AccessMode::ReadWrite},
      {DISP_OPEN_IF, OPT_NON_DIRECTORY, GENERIC_WRITE, Before::File, AccessMode::ReadWrite},
      {DISP_OPEN_IF, OPT_NON_DIRECTORY, FILE_APPEND_DATA | SYNCHRONIZE, Before::File, AccessMode::ReadWrite},
      {DISP_OPEN_IF, OPT_NON_DIRECTORY, GENERIC_WRITE, Before::Missing, AccessMode::Write},
      {DISP_OPEN_IF, OPT_NON_DIRECTORY, GENERIC_WRITE, Before::Dir, AccessMode::Write},  // refused: a directory
      // A deletion on close, also of a directory and where the mask alone gives no record.
      {DISP_OPEN, OPT_NON_DIRECTORY | OPT_DELETE_ON_CLOSE, DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES, Before::File,
       AccessMode::Write},
      {DISP_OPEN, OPT_DIRECTORY | OPT_DELETE_ON_CLOSE, DELETE | SYNCHRONIZE, Before::Dir, AccessMode::Write},
      {DISP_OPEN, OPT_NON_DIRECTORY | OPT_DELETE_ON_CLOSE, DELETE | GENERIC_READ, Before::File, AccessMode::ReadWrite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " options " << c.options << " access "
                                    << std::hex << c.access);
    auto call = [&](NtCreateFileFn fn) {
      ObjectName name(nt_path(L"nc"));
      HANDLE h = nullptr;
      IO_STATUS_BLOCK io{};
      const NTSTATUS status = fn(&h, c.access, name.get(), &io, nullptr, 0, SHARE_ALL, c.disposition, c.options,
                                 nullptr, 0);
      if (h != nullptr) CloseHandle(h);
      return status;
    };
    prepare(L"nc", c.before);
    NTSTATUS hooked = 0;
    const auto records = records_of([&] { hooked = call(nt_create_file); });
    prepare(L"nc", c.before);
    NTSTATUS plain = 0;
    EXPECT_TRUE(records_of([&] { plain = call(replaced_NtCreateFile); }).empty());
    EXPECT_EQ(hooked, plain);
    if (c.mode)
      EXPECT_EQ(records, (Records{{*c.mode, nt_path(L"nc")}}));
    else
      EXPECT_TRUE(records.empty());
  }
  remove_any(L"nc");
}

class UnderRoot : public testing::Test {
 protected:
  // Each test gets a fresh directory handle to use as RootDirectory. Directory `obj` is made
  // because the write case creates `obj\out.o` below it, and NtCreateFile does not make
  // intermediate directories.
  void SetUp() override {
    prepare(L"work", Before::Dir);
    make_dir(L"work\\obj");
    // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
    root_ = CreateFileW(full(L"work").c_str(), FILE_LIST_DIRECTORY, SHARE_ALL, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(root_, INVALID_HANDLE_VALUE);
  }
  // Goes from the inside out, since RemoveDirectoryW takes only empty directories, and closes the
  // root handle before its directory is removed.
  void TearDown() override {
    CloseHandle(root_);
    DeleteFileW(full(L"work\\obj\\out.o").c_str());
    RemoveDirectoryW(full(L"work\\obj").c_str());
    RemoveDirectoryW(full(L"work").c_str());
  }
  NTSTATUS create(NtCreateFileFn fn, const std::u16string& rel, ACCESS_MASK access, ULONG disposition) {
    // Passing root_ makes the name relative to that handle, so the hook has to find the handle's
    // path before it can record anything useful.
    ObjectName name(rel, root_);
    HANDLE h = nullptr;
    IO_STATUS_BLOCK io{};
    const NTSTATUS status =
        fn(&h, access, name.get(), &io, nullptr, 0, SHARE_ALL, disposition, OPT_NON_DIRECTORY, nullptr, 0);
    if (h != nullptr) CloseHandle(h);
    return status;
  }
  HANDLE root_ = INVALID_HANDLE_VALUE;
};

std::u16string long_relative() {
  // 100 + 1 + 100 + 1 + 100 makes 302 units, well past 260, while each component stays below the
  // 255 units that a file system usually allows for one name.
  return std::u16string(100, u'a') + u"\\" + std::u16string(100, u'b') + u"\\" + std::u16string(100, u'c');
}

TEST_F(UnderRoot, RelativeNamesAreJoinedWithTheRootsPath) {
  const auto nt_create_file = ntdll_export<NtCreateFileFn>("NtCreateFile");
  struct Case {
    std::u16string name;
    ACCESS_MASK access;
    ULONG disposition;
    AccessMode mode;
    std::wstring joined;
  } cases[] = {
      {u"obj\\out.o", GENERIC_WRITE, DISP_OVERWRITE_IF, AccessMode::Write, L"work\\obj\\out.o"},
      // Wine rejects `..` under a root; the record is written before the call.
      {u"..\\lib\\a.h", GENERIC_READ, DISP_OPEN, AccessMode::Read, L"lib\\a.h"},
      // Past the name copy's 260 units in place: the same join, from the heap.
      {long_relative(), GENERIC_READ, DISP_OPEN, AccessMode::Read, L"work\\" + std::wstring(100, L'a') + L"\\" +
                                                                 std::wstring(100, L'b') + L"\\" + std::wstring(100, L'c')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.name));
    NTSTATUS hooked = 0;
    const auto records = records_of([&] { hooked = create(nt_create_file, c.name, c.access, c.disposition); });
    // The hooked write case has just created out.o. It is removed so that the unhooked call starts
    // from the same directory; for the other cases there is nothing to delete.
    DeleteFileW(full(L"work\\obj\\out.o").c_str());
    // Both calls may fail, as they do for the missing long name. What counts is that the hook
    // passes on the system's own status.
    EXPECT_EQ(hooked, create(replaced_NtCreateFile, c.name, c.access, c.disposition));
    // An ASSERT, because the next line indexes the first record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(is_joined(records[0], c.mode, c.joined)) << testing::PrintToString(records[0]);
  }
}

TEST_F(UnderRoot, AbsentNameIsTheRootItself) {
  const auto query = ntdll_export<NtQueryAttributesFileFn>("NtQueryAttributesFile");
  FILE_BASIC_INFORMATION info;
  // A name of length 0 and a null ObjectName must give the same record. Both are compared with the
  // handle path exactly, as there is no name to join and so no form without the prefix to allow
  // for.
  ObjectName empty(u"", root_);
  EXPECT_EQ(records_of([&] { query(empty.get(), &info); }), (Records{{AccessMode::Read, handle_path(L"work")}}));
  OBJECT_ATTRIBUTES no_name;
  InitializeObjectAttributes(&no_name, nullptr, 0, root_, nullptr);
  EXPECT_EQ(records_of([&] { query(&no_name, &info); }), (Records{{AccessMode::Read, handle_path(L"work")}}));
  // A lone `*` trims to an empty path in mode ReadDir, as the TrimWildcard table has it, which
  // leaves the root as the directory listed. Here is_joined() accepts the path with or without its
  // prefix.
  ObjectName star(u"*", root_);
  const auto starred = records_of([&] { query(star.get(), &info); });
  ASSERT_EQ(starred.size(), 1u);
  EXPECT_TRUE(is_joined(starred[0], AccessMode::ReadDir, L"work")) << testing::PrintToString(starred[0]);
}

TEST(NtQueryAttributesFile, RelativeNameWithoutRootIsNotRecorded) {
  const auto query = ntdll_export<NtQueryAttributesFileFn>("NtQueryAttributesFile");
  FILE_BASIC_INFORMATION info;
  // None of these names stands alone by the rule in object_name_test, and with no root there is no
  // directory to resolve them against, so the hook drops them and the call goes on.
  for (const std::u16string name : {u"x", u"/tmp/x", u"..\\x"}) {
    ObjectName n(name);
    NTSTATUS hooked = 0;
    EXPECT_TRUE(records_of([&] { hooked = query(n.get(), &info); }).empty()) << narrow(name);
    EXPECT_EQ(hooked, replaced_NtQueryAttributesFile(n.get(), &info));
  }
}

TEST(NtQueryAttributesFile, StandAloneNamesAsGiven) {
  const auto query = ntdll_export<NtQueryAttributesFileFn>("NtQueryAttributesFile");
  FILE_BASIC_INFORMATION info;
  struct Case {
    std::u16string name;
    Record record;
  } cases[] = {
      {u"C:main.c", {AccessMode::Read, u"C:main.c"}},
      {nt_path(L"missing.txt"), {AccessMode::Read, nt_path(L"missing.txt")}},
      {nt_path(L"dir\\*.txt"), {AccessMode::ReadDir, nt_path(L"dir")}},
      {std::u16string(u"\\??\\C:\\a\0b", 10), {AccessMode::Read, u"\\??\\C:\\a"}},
      // One pass finds the cut and the wildcard: a `*` after the NUL is no wildcard.
      {std::u16string(u"\\??\\C:\\a\\b\0\\*", 13), {AccessMode::Read, u"\\??\\C:\\a\\b"}},
      {std::u16string(u"\\??\\C:\\a\\*\0\\x*", 14), {AccessMode::ReadDir, u"\\??\\C:\\a"}},
  };
  for (const auto& c : cases) {
    // The root directory is not consulted for a name that stands alone.
    ObjectName n(c.name, reinterpret_cast<HANDLE>(0x7FFC));
    NTSTATUS hooked = 0;
    EXPECT_EQ(records_of([&] { hooked = query(n.get(), &info); }), Records{c.record}) << narrow(c.name);
    EXPECT_EQ(hooked, replaced_NtQueryAttributesFile(n.get(), &info));
  }
  // An odd Length loses its last byte.
  ObjectName odd(u"\\??\\C:\\abcd");
  odd.name.Length = 2 * 9 + 1;
  EXPECT_EQ(records_of([&] { query(odd.get(), &info); }), (Records{{AccessMode::Read, u"\\??\\C:\\ab"}}));
}

TEST(GetFileAttributesW, MissingFileIsARead) {
  DWORD attributes = 0, error = 0;
  const auto records = records_of([&] {
    attributes = GetFileAttributesW(full(L"missing.txt").c_str());
    // Read inside the call, right after the API, because the channel checks that records_of()
    // makes next could change the thread's last error. A hook that disturbed the error itself
    // would be caught here.
    error = GetLastError();
  });
  EXPECT_EQ(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(records, (Records{{AccessMode::Read, nt_path(L"missing.txt")}}));
}

TEST(GetFileAttributesExW, FullAttributesAreARead) {
  make_file(L"ga.txt");
  WIN32_FILE_ATTRIBUTE_DATA data;
  BOOL ok = FALSE;
  // This API asks for sizes and times as well and reaches the system through another NT call than
  // GetFileAttributesW, so it needs its own check.
  const auto records = records_of([&] { ok = GetFileAttributesExW(full(L"ga.txt").c_str(), GetFileExInfoStandard, &data); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(records, (Records{{AccessMode::Read, nt_path(L"ga.txt")}}));
}

class Listing : public testing::Test {
 protected:
  void SetUp() override {
    prepare(L"ls", Before::Dir);
    // Two of the three files match `*.c`, which fixes how many entries the pattern tests may find.
    for (const wchar_t* f : {L"ls\\x.c", L"ls\\y.c", L"ls\\z.h"}) make_file(f);
  }
  void TearDown() override {
    for (const wchar_t* f : {L"ls\\x.c", L"ls\\y.c", L"ls\\z.h"}) DeleteFileW(full(f).c_str());
    RemoveDirectoryW(full(L"ls").c_str());
  }
  // Keeps only the listings, in their order. Opening the directory can add a record of its own,
  // which the callers judge separately.
  static Records read_dirs(const Records& records) {
    Records out;
    for (const auto& r : records)
      if (r.mode == AccessMode::ReadDir) out.push_back(r);
    return out;
  }
};

TEST_F(Listing, EveryQueryCallIsOneReadDirOfTheDirectory) {
  const auto query = ntdll_export<NtQueryDirectoryFileFn>("NtQueryDirectoryFile");
  // Runs the same three queries through either function. It returns nothing and hands its statuses
  // out by reference because ASSERT_NE leaves the enclosing function with a plain return.
  auto list = [&](NtQueryDirectoryFileFn fn, std::vector<NTSTATUS>& statuses) {
    HANDLE dir = CreateFileW(full(L"ls").c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, SHARE_ALL, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(dir, INVALID_HANDLE_VALUE);
    std::u16string pattern = u"*.c";
    // UNICODE_STRING lengths are in bytes: 6 is the three units of `*.c`, without a terminator.
    UNICODE_STRING p{6, 6, reinterpret_cast<PWSTR>(pattern.data())};
    alignas(8) std::byte buffer[1024];
    // Marked after the open, so that the record of opening the directory does not count among the
    // queries.
    const std::uint64_t m = channel().mark();
    for (int i = 0; i < 3; ++i) {
      IO_STATUS_BLOCK io{};
      // The TRUE asks for a single entry per call, so the two `.c` files take one call each and
      // the third finds no more. That one is recorded too, since the record does not wait for the
      // result. The pattern goes with the first call only; the system keeps it for the handle.
      statuses.push_back(fn(dir, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer, FileDirectoryInformation, TRUE,
                            i == 0 ? &p : nullptr, FALSE));
    }
    const auto records = channel().since(m);
    CloseHandle(dir);
    if (fn == replaced_NtQueryDirectoryFile) {
      EXPECT_TRUE(records.empty());
    } else {
      const Record listed{AccessMode::ReadDir, handle_path(L"ls")};
      EXPECT_EQ(records, (Records{listed, listed, listed}));
    }
  };
  std::vector<NTSTATUS> hooked, plain;
  list(query, hooked);
  list(replaced_NtQueryDirectoryFile, plain);
  EXPECT_EQ(hooked, plain);
  // Equal lists could also mean that both runs failed alike, so the first query must have
  // succeeded.
  EXPECT_EQ(hooked[0], 0);
}

TEST_F(Listing, FindFirstAndNextRecordTheDirectoryNotThePattern) {
  WIN32_FIND_DATAW data;
  HANDLE find = INVALID_HANDLE_VALUE;
  const auto first = records_of([&] { find = FindFirstFileW(full(L"ls\\*.c").c_str(), &data); });
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  // FindFirstFileW has already delivered the first match, so counting starts at one and `x.c` and
  // `y.c` bring it to 2.
  int found = 1;
  const auto next = records_of([&] {
    while (FindNextFileW(find, &data)) ++found;
  });
  FindClose(find);
  EXPECT_EQ(found, 2);
  const Record listed{AccessMode::ReadDir, handle_path(L"ls")};
  // The first call has to list the directory, but later ones may be served from entries already
  // fetched. So `first` must hold a ReadDir, while `next` may hold none and only the content of
  // its records is checked.
  ASSERT_FALSE(read_dirs(first).empty());
  for (const auto& r : read_dirs(first)) EXPECT_EQ(r, listed);
  for (const auto& r : read_dirs(next)) EXPECT_EQ(r, listed);
  // Nothing else but the directory's own open.
  for (const auto& r : first) {
    if (r.mode != AccessMode::ReadDir) {
      // rfind with position 0 can match at the start only, which makes this a test for the prefix.
      EXPECT_EQ(r.path.rfind(nt_path(L"ls"), 0), 0u) << testing::PrintToString(r);
    }
  }
}

// Every listing's record is the path the system gives for the handle at that
// call: after the handle is closed and its value taken by another folder
// (also when closed under a tagged value), after a rename of the folder or of
// its parent, after a duplication that closed the source. (A handle's path is resolved afresh at every call, so
// that nothing kept from an earlier call can name what the handle no longer
// is.)
class HandlePathAtEachCall : public testing::Test {
 protected:
  void SetUp() override {
    for (const wchar_t* d : {L"rp", L"rp\\a", L"rp\\b"}) make_dir(d);
  }
  void TearDown() override {
    for (const wchar_t* d : {L"rp\\a", L"rp\\b", L"rp\\c", L"rp2\\a", L"rp2\\b", L"rp", L"rp2"})
      RemoveDirectoryW(full(d).c_str());
  }
  static HANDLE open_dir(const std::wstring& rel) {
    return CreateFileW(full(rel).c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, SHARE_ALL, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }
  // One listing call through the hook; its record must be the system's path
  // of the handle now.
  static void list_and_check(HANDLE dir, const char* what) {
    static const auto query = ntdll_export<NtQueryDirectoryFileFn>("NtQueryDirectoryFile");
    alignas(8) std::byte buffer[1024];
    IO_STATUS_BLOCK io{};
    const auto records = records_of([&] {
      query(dir, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer, FileDirectoryInformation, TRUE, nullptr, TRUE);
    });
    wchar_t now[MAX_PATH];
    const DWORD n = GetFinalPathNameByHandleW(dir, now, MAX_PATH, 0);
    ASSERT_GT(n, 0u) << what;
    const std::u16string expected(reinterpret_cast<const char16_t*>(now), n);
    EXPECT_EQ(records, (Records{{AccessMode::ReadDir, expected}})) << what;
  }
};

TEST_F(HandlePathAtEachCall, EveryRecordIsTheHandlesPathAtItsCall) {
  // Closed, and the value (as the system mostly hands it out again) taken by
  // another folder.
  for (int i = 0; i < 4; ++i) {
    HANDLE a = open_dir(L"rp\\a");
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    list_and_check(a, "a");
    list_and_check(a, "a again");
    CloseHandle(a);
    HANDLE b = open_dir(L"rp\\b");
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    list_and_check(b, "b, opened after a closed");
    CloseHandle(b);
  }
  // Duplicated with the source closed, the value then taken by another folder.
  {
    HANDLE a = open_dir(L"rp\\a");
    list_and_check(a, "a before its duplication");
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), a, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    HANDLE b = open_dir(L"rp\\b");
    list_and_check(b, "b, opened after a was duplicated away");
    list_and_check(copy, "the duplicate of a");
    CloseHandle(b);
    CloseHandle(copy);
  }
  // Closed under another of its values (the system ignores a handle's two
  // low bits, which a program may use), the value then taken by another
  // folder: anything remembered under the closing value alone would answer
  // the new handle with the old folder.
  for (int i = 0; i < 4; ++i) {
    HANDLE a = open_dir(L"rp\\a");
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    list_and_check(a, "a before its close under another value");
    ASSERT_TRUE(CloseHandle(reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(a) | 1)));
    HANDLE b = open_dir(L"rp\\b");
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    list_and_check(b, "b, opened after a closed under another value");
    CloseHandle(b);
  }
  // The folder renamed while its handle is open, then its parent.
  {
    HANDLE b = open_dir(L"rp\\b");
    list_and_check(b, "b before the renames");
    ASSERT_TRUE(MoveFileW(full(L"rp\\b").c_str(), full(L"rp\\c").c_str()));
    list_and_check(b, "b renamed to c");
    ASSERT_TRUE(MoveFileW(full(L"rp\\c").c_str(), full(L"rp\\b").c_str()));
    CloseHandle(b);
    HANDLE a = open_dir(L"rp\\a");
    list_and_check(a, "a before its parent's rename");
    if (MoveFileW(full(L"rp").c_str(), full(L"rp2").c_str())) {
      list_and_check(a, "a after its parent's rename");
      CloseHandle(a);
      ASSERT_TRUE(MoveFileW(full(L"rp2").c_str(), full(L"rp").c_str()));
    } else {
      CloseHandle(a);  // the system refuses to rename a folder with open handles below it
    }
  }
}

TEST(LongPaths, HandlePathOfThreeHundredUnitsIsRecordedWhole) {
  // \\?\<scratch>\<name>: a name that makes exactly 300 units.
  const std::size_t name_units = 300 - handle_path(L"").size() - 1;
  const std::wstring name(name_units, L'd');
  // Removing it is a deletion through a handle of this path (Wine's
  // RemoveDirectoryW sets the disposition), which Wine cannot report: a loss
  // that the checks below must not see.
  const auto remove = [&] { return flags_a_loss([&] { RemoveDirectoryW((L"\\\\?\\" + full(name)).c_str()); }); };
  remove();
  ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + full(name)).c_str(), nullptr));
  HANDLE dir = CreateFileW((L"\\\\?\\" + full(name)).c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, SHARE_ALL, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(dir, INVALID_HANDLE_VALUE);
  const auto query = ntdll_export<NtQueryDirectoryFileFn>("NtQueryDirectoryFile");
  alignas(8) std::byte buffer[512];
  IO_STATUS_BLOCK io{};
  const auto list = [&] {
    query(dir, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer, FileDirectoryInformation, TRUE, nullptr, FALSE);
  };
  ObjectName under(u"sub\\f.txt", dir);
  FILE_BASIC_INFORMATION info;
  const auto query_attributes = ntdll_export<NtQueryAttributesFileFn>("NtQueryAttributesFile");
  const auto query_under = [&] { query_attributes(under.get(), &info); };
  if (!system_resolves(dir)) {
    // The system cannot tell the path (Wine): no record rather than a cut
    // one, and the channel says a record is missing.
    EXPECT_TRUE(flags_a_loss(list));
    EXPECT_TRUE(flags_a_loss(query_under));
  } else {
    const auto records = records_of(list);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].path.size(), 300u);
    EXPECT_EQ(records[0], (Record{AccessMode::ReadDir, handle_path(name)}));
    // A relative name under that root: the join takes the long path too.
    const auto joined = records_of(query_under);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_TRUE(is_joined(joined[0], AccessMode::Read, name + L"\\sub\\f.txt")) << testing::PrintToString(joined[0]);
  }
  const bool resolves = system_resolves(dir);
  CloseHandle(dir);
  EXPECT_EQ(remove(), !resolves) << "the deletion's record is there, or its loss flagged";
}

TEST(MoveFileExW, RecordsTheSourceAndTheNewName) {
  make_file(L"mv.tmp");
  DeleteFileW(full(L"mv.txt").c_str());
  BOOL ok = FALSE;
  const auto records = records_of([&] { ok = MoveFileExW(full(L"mv.tmp").c_str(), full(L"mv.txt").c_str(), 0); });
  EXPECT_TRUE(ok);
  // The source's own open asks for DELETE only and gives no record; the
  // rename records the source by its handle, then the new name.
  EXPECT_EQ(records, (Records{{AccessMode::ReadWrite, handle_path(L"mv.tmp")},
                              {AccessMode::RenameTarget, nt_path(L"mv.txt")}}));
  DeleteFileW(full(L"mv.txt").c_str());
}

TEST(CreateHardLinkW, RecordsTheLinkAsAWriteAndItsSourceAsARead) {
  make_file(L"hl.src");
  DeleteFileW(full(L"hl.lnk").c_str());
  BOOL ok = FALSE;
  const auto records = records_of([&] { ok = CreateHardLinkW(full(L"hl.lnk").c_str(), full(L"hl.src").c_str(), nullptr); });
  EXPECT_TRUE(ok);
  const Record link{AccessMode::Write, nt_path(L"hl.lnk")};
  const Record source{AccessMode::Read, handle_path(L"hl.src")};
  EXPECT_EQ(std::count(records.begin(), records.end(), link), 1) << testing::PrintToString(records);
  EXPECT_EQ(std::count(records.begin(), records.end(), source), 1) << testing::PrintToString(records);
  for (const auto& r : records)
    EXPECT_TRUE(r == link || r == source || r.path == nt_path(L"hl.src")) << testing::PrintToString(r);
  DeleteFileW(full(L"hl.lnk").c_str());
}

// FILE_RENAME_INFORMATION / FILE_LINK_INFORMATION as a caller of this
// process's width lays it out: the system's own structure. NAME_AT is the
// fixed fields' size, 20 bytes in a 64-bit process and 12 in a 32-bit one.
constexpr ULONG NAME_AT = offsetof(FILE_RENAME_INFORMATION, FileName);
// The length is a parameter apart from the name so that a test can claim more bytes than the name
// has, as BufferLengthsBoundTheName does with 100.
std::vector<std::byte> link_information(HANDLE root, const std::u16string& name, ULONG name_length) {
  const std::size_t name_at = NAME_AT;
  // The vector starts zeroed, so the fields not set below, such as the replace flag, are off. The
  // 8 spare bytes keep the buffer as large as the padded structure even for an empty name: 28
  // bytes against 24 in a 64-bit process.
  std::vector<std::byte> b(name_at + 2 * name.size() + 8);
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(b.data());
  info->RootDirectory = root;
  info->FileNameLength = name_length;
  std::memcpy(b.data() + name_at, name.data(), 2 * name.size());
  return b;
}

class SetInformation : public testing::Test {
 protected:
  void SetUp() override {
    make_file(L"si.tmp");
    // Renaming through a handle needs DELETE access. As this open asks for no data, it leaves no
    // record either.
    file_ = CreateFileW(full(L"si.tmp").c_str(), DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                        OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file_, INVALID_HANDLE_VALUE);
  }
  // Tries all three names, because a test can end with the file under its old or its new name, or
  // with a link beside it. Deleting a missing one just fails.
  void TearDown() override {
    CloseHandle(file_);
    for (const wchar_t* f : {L"si.tmp", L"si.txt", L"si.lnk"}) DeleteFileW(full(f).c_str());
  }
  // The hooked call's records, after checking its status against the same
  // call unhooked (whose effect, if any, is undone first).
  Records set(ULONG information_class, std::vector<std::byte> info, ULONG length) {
    const auto set_information = ntdll_export<NtSetInformationFileFn>("NtSetInformationFile");
    IO_STATUS_BLOCK io{};
    // The unhooked call goes first and through the slot, so it leaves no record. Its success is
    // undone before the hooked call; otherwise the second rename or link would find the new name
    // already taken and return another status.
    const NTSTATUS plain =
        replaced_NtSetInformationFile(file_, &io, info.data(), length, static_cast<FILE_INFORMATION_CLASS>(information_class));
    if (plain >= 0) undo();
    NTSTATUS hooked = 0;
    const auto records = records_of([&] {
      hooked = set_information(file_, &io, info.data(), length, static_cast<FILE_INFORMATION_CLASS>(information_class));
    });
    EXPECT_EQ(hooked, plain);
    // Gives the next case the same start: one file called si.tmp and an open handle to it.
    if (hooked >= 0) undo();
    return records;
  }
  // Reverses a rename or a link without knowing which one happened, as the step that does not
  // apply simply fails. These Win32 calls pass through the hooks and can leave records, so undo()
  // has to stay outside records_of(). It also replaces file_, so a copy of the handle taken
  // earlier is no longer valid.
  void undo() {
    CloseHandle(file_);
    DeleteFileW(full(L"si.lnk").c_str());
    MoveFileExW(full(L"si.txt").c_str(), full(L"si.tmp").c_str(), 0);
    file_ = CreateFileW(full(L"si.tmp").c_str(), DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                        OPEN_EXISTING, 0, nullptr);
  }
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

TEST_F(SetInformation, RenameAndLinkClasses) {
  // The source first, by the handle's path: a rename's is ReadWrite (its
  // bytes move to the new name, its name goes), a link's Read.
  const Record renamed{AccessMode::ReadWrite, handle_path(L"si.tmp")}, linked{AccessMode::Read, handle_path(L"si.tmp")};
  struct Case {
    ULONG information_class;
    std::u16string name;
    Records records;
  } cases[] = {
      {10, nt_path(L"si.txt"), {renamed, {AccessMode::RenameTarget, nt_path(L"si.txt")}}},
      {65, nt_path(L"si.txt"), {renamed, {AccessMode::RenameTarget, nt_path(L"si.txt")}}},
      {11, nt_path(L"si.lnk"), {linked, {AccessMode::Write, nt_path(L"si.lnk")}}},
      {72, nt_path(L"si.lnk"), {linked, {AccessMode::Write, nt_path(L"si.lnk")}}},
      // A bare name: the new name in the file's own directory.
      {10, u"si.txt", {renamed, {AccessMode::RenameTarget, handle_path(L"si.txt")}}},
      {72, u"si.lnk", {linked, {AccessMode::Write, handle_path(L"si.lnk")}}},
      {13, u"", {}},  // FileDispositionInformation, DeleteFile FALSE: clears a pending deletion
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.information_class << " " << narrow(c.name));
    auto info = link_information(nullptr, c.name, static_cast<ULONG>(2 * c.name.size()));
    EXPECT_EQ(set(c.information_class, info, static_cast<ULONG>(NAME_AT + 2 * c.name.size())), c.records);
  }
}

TEST_F(SetInformation, NameUnderARootDirectory) {
  HANDLE root = CreateFileW(scratch().c_str(), FILE_LIST_DIRECTORY, SHARE_ALL, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(root, INVALID_HANDLE_VALUE);
  const std::u16string name = u"si.txt";
  const auto records = set(10, link_information(root, name, 12), NAME_AT + 12);
  CloseHandle(root);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (Record{AccessMode::ReadWrite, handle_path(L"si.tmp")}));
  EXPECT_TRUE(is_joined(records[1], AccessMode::RenameTarget, L"si.txt")) << testing::PrintToString(records[1]);
}

TEST_F(SetInformation, BufferLengthsBoundTheName) {
  // One byte too short for the fixed fields: the system refuses it, the
  // source is not recorded either.
  EXPECT_TRUE(set(10, link_information(nullptr, u"si.txt", 12), NAME_AT - 1).empty());
  // FileNameLength 100 but room for five units.
  EXPECT_EQ(set(10, link_information(nullptr, u"si.txtxyz", 100), NAME_AT + 10),
            (Records{{AccessMode::ReadWrite, handle_path(L"si.tmp")}, {AccessMode::RenameTarget, handle_path(L"si.tx")}}));
}

// A disposition that deletes is a Write of the file's path; one that
// clears a pending deletion records nothing. Each hooked call is compared
// with the same call unhooked on the same handle; the deletion is cleared
// again before the handle closes.
TEST_F(SetInformation, DispositionsThatDelete) {
  constexpr ULONG DISPOSITION = 13, DISPOSITION_EX = 64;
  constexpr ULONG DELETE_FLAG = 0x1, POSIX = 0x2, ON_CLOSE = 0x8, IGNORE_READONLY = 0x10;
  const auto set_information = ntdll_export<NtSetInformationFileFn>("NtSetInformationFile");
  const Record deleted{AccessMode::Write, handle_path(L"si.tmp")};
  struct Case {
    ULONG information_class, value, length;
    Records records;
  } cases[] = {
      {DISPOSITION, TRUE, 1, {deleted}},
      {DISPOSITION, FALSE, 1, {}},
      {DISPOSITION, TRUE, 0, {}},  // too short: refused
      {DISPOSITION_EX, DELETE_FLAG | POSIX | IGNORE_READONLY, 4, {deleted}},  // node's unlinkSync
      {DISPOSITION_EX, DELETE_FLAG | ON_CLOSE, 4, {deleted}},
      {DISPOSITION_EX, ON_CLOSE, 4, {}},
      {DISPOSITION_EX, 0, 4, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.information_class << " value " << c.value << " length " << c.length);
    ULONG value = c.value;
    IO_STATUS_BLOCK io{};
    NTSTATUS hooked = 0;
    const auto records = records_of([&] {
      hooked = set_information(file_, &io, &value, c.length, static_cast<FILE_INFORMATION_CLASS>(c.information_class));
    });
    BOOLEAN keep = FALSE;
    replaced_NtSetInformationFile(file_, &io, &keep, 1, FileDispositionInformation);
    EXPECT_EQ(hooked, replaced_NtSetInformationFile(file_, &io, &value, c.length,
                                                    static_cast<FILE_INFORMATION_CLASS>(c.information_class)));
    replaced_NtSetInformationFile(file_, &io, &keep, 1, FileDispositionInformation);
    EXPECT_EQ(records, c.records);
  }
  EXPECT_NE(GetFileAttributesW(full(L"si.tmp").c_str()), INVALID_FILE_ATTRIBUTES) << "every deletion was cleared";
}

TEST(DeleteFileW, IsAWriteOfThePath) {
  make_file(L"dw.txt");
  BOOL ok = FALSE;
  const auto records = records_of([&] { ok = DeleteFileW(full(L"dw.txt").c_str()); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(GetFileAttributesW(full(L"dw.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  // Wine deletes through FILE_DELETE_ON_CLOSE, Windows through a disposition
  // on the handle: either spelling, and nothing but deletions.
  ASSERT_FALSE(records.empty());
  for (const auto& r : records) {
    EXPECT_EQ(r.mode, AccessMode::Write);
    EXPECT_TRUE(r.path == nt_path(L"dw.txt") || r.path == handle_path(L"dw.txt")) << testing::PrintToString(r);
  }
}

TEST(RemoveDirectoryW, IsAWriteOfThePath) {
  make_dir(L"rd");
  BOOL ok = FALSE;
  const auto records = records_of([&] { ok = RemoveDirectoryW(full(L"rd").c_str()); });
  EXPECT_TRUE(ok);
  ASSERT_FALSE(records.empty());
  for (const auto& r : records) {
    EXPECT_EQ(r.mode, AccessMode::Write);
    EXPECT_TRUE(r.path == nt_path(L"rd") || r.path == handle_path(L"rd")) << testing::PrintToString(r);
  }
}

TEST(NtDeleteFile, IsAWriteOfTheName) {
  const auto delete_file = ntdll_export<NtDeleteFileFn>("NtDeleteFile");
  ASSERT_NE(delete_file, nullptr);
  for (const Before before : {Before::File, Before::Missing, Before::Dir}) {
    SCOPED_TRACE(static_cast<int>(before));
    ObjectName name(nt_path(L"nd"));
    prepare(L"nd", before);
    NTSTATUS hooked = 0;
    const auto records = records_of([&] { hooked = delete_file(name.get()); });
    prepare(L"nd", before);
    EXPECT_EQ(hooked, replaced_NtDeleteFile(name.get()));
    EXPECT_EQ(records, (Records{{AccessMode::Write, nt_path(L"nd")}}));
  }
  remove_any(L"nd");
}

TEST(NtOpenFile, WritingAloneKeepsTheOldBytesAndDeleteOnCloseDeletes) {
  const auto open = ntdll_export<NtOpenFileFn>("NtOpenFile");
  struct Case {
    ACCESS_MASK access;
    ULONG options;
    Before before;
    std::optional<AccessMode> mode;
  } cases[] = {
      {FILE_APPEND_DATA | SYNCHRONIZE, OPT_SYNC, Before::File, AccessMode::ReadWrite},
      {GENERIC_WRITE, OPT_SYNC, Before::File, AccessMode::ReadWrite},
      {GENERIC_WRITE, OPT_SYNC, Before::Missing, AccessMode::ReadWrite},
      {GENERIC_READ | GENERIC_WRITE, OPT_SYNC, Before::File, AccessMode::ReadWrite},
      {DELETE | SYNCHRONIZE, OPT_SYNC | OPT_DELETE_ON_CLOSE, Before::File, AccessMode::Write},
      {DELETE | SYNCHRONIZE, OPT_SYNC | OPT_DELETE_ON_CLOSE | OPT_DIRECTORY, Before::Dir, AccessMode::Write},
      {DELETE | SYNCHRONIZE, OPT_SYNC, Before::File, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.access << " " << c.options);
    ObjectName name(nt_path(L"no"));
    auto call = [&](NtOpenFileFn fn) {
      HANDLE h = nullptr;
      IO_STATUS_BLOCK io{};
      const NTSTATUS s = fn(&h, c.access, name.get(), &io, SHARE_ALL, c.options);
      if (h) CloseHandle(h);
      return s;
    };
    prepare(L"no", c.before);
    NTSTATUS hooked = 0;
    const auto records = records_of([&] { hooked = call(open); });
    prepare(L"no", c.before);
    EXPECT_EQ(hooked, call(replaced_NtOpenFile));
    if (c.mode)
      EXPECT_EQ(records, (Records{{*c.mode, nt_path(L"no")}}));
    else
      EXPECT_TRUE(records.empty());
  }
  remove_any(L"no");
}

// FILE_OPEN_IF for writing alone is recorded after its call, from what the
// call did: the hook hands back the status, the IO_STATUS_BLOCK, the handle's
// presence and the thread's last error and last status exactly as the
// unhooked call leaves them, and records also when the call fails.
TEST(NtCreateFile, OpenIfForWritingIsDecidedAfterTheCallWhichItLeavesAsItWas) {
  const auto nt_create_file = ntdll_export<NtCreateFileFn>("NtCreateFile");
  struct Outcome {
    NTSTATUS status;
    ULONG_PTR information;
    bool handle;
    DWORD error;
    NTSTATUS last_status;
  };
  // Under a root the record's path comes from the root's handle, calls that
  // set the last error and last status of their own.
  HANDLE root = CreateFileW(scratch().c_str(), FILE_LIST_DIRECTORY, SHARE_ALL, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(root, INVALID_HANDLE_VALUE);
  auto call = [&](NtCreateFileFn fn, const std::wstring& rel, bool under_root) {
    ObjectName name(under_root ? u16(rel) : nt_path(rel), under_root ? root : nullptr);
    HANDLE h = nullptr;
    IO_STATUS_BLOCK io{};
    io.Information = 0x5A5A;
    RtlNtStatusToDosError(0xC0000022);  // sets the last status
    SetLastError(0x4D2);
    const NTSTATUS status = fn(&h, GENERIC_WRITE | SYNCHRONIZE, name.get(), &io, nullptr, 0, SHARE_ALL, DISP_OPEN_IF,
                               OPT_NON_DIRECTORY | OPT_SYNC, nullptr, 0);
    const DWORD error = GetLastError();
    const NTSTATUS last_status = RtlGetLastNtStatus();
    Outcome o{status, status >= 0 ? io.Information : 0, h != nullptr, error, last_status};
    if (h != nullptr) CloseHandle(h);
    return o;
  };
  struct Case {
    std::wstring rel;
    bool under_root;
    Before before;
    AccessMode mode;
  } cases[] = {
      {L"oi.txt", false, Before::File, AccessMode::ReadWrite},           // opened: >> on a file that is there
      {L"oi.txt", false, Before::Missing, AccessMode::Write},            // created: a fresh file
      {L"oi.txt", false, Before::Dir, AccessMode::Write},                // refused
      {L"oi-missing\\x.txt", false, Before::Missing, AccessMode::Write},  // refused: no such folder
      {L"oi.txt", true, Before::File, AccessMode::ReadWrite},
      {L"oi.txt", true, Before::Missing, AccessMode::Write},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << narrow(u16(c.rel)) << " " << c.under_root << " " << static_cast<int>(c.before));
    prepare(L"oi.txt", c.before);
    Outcome hooked{};
    const auto records = records_of([&] { hooked = call(nt_create_file, c.rel, c.under_root); });
    prepare(L"oi.txt", c.before);
    const Outcome plain = call(replaced_NtCreateFile, c.rel, c.under_root);
    EXPECT_EQ(hooked.status, plain.status);
    EXPECT_EQ(hooked.information, plain.information);
    EXPECT_EQ(hooked.handle, plain.handle);
    EXPECT_EQ(hooked.error, plain.error);
    EXPECT_EQ(hooked.last_status, plain.last_status);
    EXPECT_EQ(plain.last_status, static_cast<NTSTATUS>(0xC0000022));
    ASSERT_EQ(records.size(), 1u);
    if (c.under_root)
      EXPECT_TRUE(is_joined(records[0], c.mode, c.rel)) << testing::PrintToString(records[0]);
    else
      EXPECT_EQ(records[0], (Record{c.mode, nt_path(c.rel)}));
  }
  CloseHandle(root);
  remove_any(L"oi.txt");
}

TEST(Reparse, OnlySettingAReparsePointIsRecorded) {
  prepare(L"jn", Before::Dir);
  prepare(L"jt", Before::Dir);
  // FILE_FLAG_OPEN_REPARSE_POINT opens the directory itself instead of following a link, and this
  // one handle serves all the cases below.
  HANDLE link = CreateFileW(full(L"jn").c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(link, INVALID_HANDLE_VALUE);
  // A mount-point reparse buffer: tag, data length, reserved, then the
  // substitute and print names with their offsets and lengths.
  const std::u16string substitute = nt_path(L"jt");
  // 8 bytes of header, 8 for four WORDs, the name, and 4 for the terminators of the two names, the
  // print name being empty. A substitute name of 20 units makes 8 + 8 + 40 + 4 = 60.
  std::vector<std::byte> set(8 + 8 + 2 * substitute.size() + 4);
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  // The length in the header leaves out the 8 header bytes themselves: 52 for a buffer of 60.
  const WORD data_length = static_cast<WORD>(set.size() - 8);
  const WORD name_bytes = static_cast<WORD>(2 * substitute.size());
  // Substitute offset and length, then print offset and length. The + 2 steps over the
  // substitute's terminator, so a name of 40 bytes puts the print name at 42.
  const WORD offsets[4] = {0, name_bytes, static_cast<WORD>(name_bytes + 2), 0};
  std::memcpy(set.data(), &tag, 4);
  std::memcpy(set.data() + 4, &data_length, 2);
  std::memcpy(set.data() + 8, offsets, 8);
  std::memcpy(set.data() + 16, substitute.data(), name_bytes);
  struct Case {
    DWORD code;
    bool recorded;
  } cases[] = {{FSCTL_SET_REPARSE_POINT, true}, {FSCTL_GET_REPARSE_POINT, false}, {FSCTL_DELETE_REPARSE_POINT, false}};
  // The order matters. The set is made hooked, undone, and made again unhooked, so a mount point
  // is there for the get to read; the delete is likewise redone and ends with none. Moving the set
  // to a later place would leave the others nothing to work on.
  for (const auto& c : cases) {
    alignas(8) std::byte out[1024];
    DWORD returned = 0;
    std::vector<std::byte> in = set;
    // A delete takes the header alone, with the same tag and a data length of zero. `in` is a
    // copy, so `set` stays whole for putting the mount point back.
    if (c.code == FSCTL_DELETE_REPARSE_POINT) in.resize(8), std::memset(in.data() + 4, 0, 4);
    const bool is_get = c.code == FSCTL_GET_REPARSE_POINT;
    BOOL ok = FALSE;
    const auto records = records_of([&] {
      ok = DeviceIoControl(link, c.code, is_get ? nullptr : in.data(), is_get ? 0 : static_cast<DWORD>(in.size()),
                           is_get ? out : nullptr, is_get ? sizeof out : 0, &returned, nullptr);
    });
    // The same control code unhooked, in the state the hooked call found
    // (a set is undone first, a delete redone after).
    const auto fs_control = [&](NtFsControlFileFn fn) {
      IO_STATUS_BLOCK io{};
      return fn(link, nullptr, nullptr, nullptr, &io, c.code, is_get ? nullptr : in.data(),
                is_get ? 0 : static_cast<ULONG>(in.size()), is_get ? out : nullptr, is_get ? sizeof out : 0);
    };
    std::vector<std::byte> del(8);
    std::memcpy(del.data(), &tag, 4);
    IO_STATUS_BLOCK io{};
    // Both repairs go through the replaced slot and come after the records were taken, so they add
    // nothing to this case or the next.
    if (c.code == FSCTL_SET_REPARSE_POINT && ok)
      replaced_NtFsControlFile(link, nullptr, nullptr, nullptr, &io, FSCTL_DELETE_REPARSE_POINT, del.data(), 8, nullptr, 0);
    if (c.code == FSCTL_DELETE_REPARSE_POINT && ok)
      replaced_NtFsControlFile(link, nullptr, nullptr, nullptr, &io, FSCTL_SET_REPARSE_POINT, set.data(),
                               static_cast<ULONG>(set.size()), nullptr, 0);
    const NTSTATUS plain = fs_control(replaced_NtFsControlFile);
    // DeviceIoControl reports a BOOL and NtFsControlFile a status, so only success or failure can
    // be compared.
    EXPECT_EQ(ok != FALSE, plain >= 0) << std::hex << c.code << " " << plain;
    if (c.recorded)
      EXPECT_EQ(records, (Records{{AccessMode::Write, handle_path(L"jn")}})) << std::hex << c.code;
    else
      EXPECT_TRUE(records.empty()) << std::hex << c.code;
  }
  CloseHandle(link);
  // The last case removed the mount point, so this is an ordinary empty directory again.
  RemoveDirectoryW(full(L"jn").c_str());
  RemoveDirectoryW(full(L"jt").c_str());
}

TEST(QueryDosDeviceW, SymbolicLinkObjectIsARead) {
  wchar_t target[512];
  DWORD n = 0;
  const auto records = records_of([&] { n = QueryDosDeviceW(L"C:", target, 512); });
  EXPECT_GT(n, 0u);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].mode, AccessMode::Read);
  EXPECT_GE(records[0].path.size(), 2u);
  // Only the end is compared, because the object directory in front of `C:` is the system's
  // choice.
  EXPECT_EQ(records[0].path.substr(records[0].path.size() - 2), u"C:");
}

TEST(NtOpenFile, DeleteAloneIsNotRecorded) {
  make_file(L"del.txt");
  const auto open = ntdll_export<NtOpenFileFn>("NtOpenFile");
  ObjectName name(nt_path(L"del.txt"));
  auto call = [&](NtOpenFileFn fn) {
    HANDLE h = nullptr;
    IO_STATUS_BLOCK io{};
    const NTSTATUS s = fn(&h, DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES, name.get(), &io, SHARE_ALL, OPT_SYNC);
    if (h) CloseHandle(h);
    return s;
  };
  // Starts as a failure, so the check for 0 below can pass only if the call really ran and
  // succeeded.
  NTSTATUS hooked = -1;
  EXPECT_TRUE(records_of([&] { hooked = call(open); }).empty());
  EXPECT_EQ(hooked, 0);
  EXPECT_EQ(hooked, call(replaced_NtOpenFile));
  // The same open asking for data is recorded.
  HANDLE h = nullptr;
  IO_STATUS_BLOCK io{};
  // Same file and options, with data access in place of DELETE. This shows that the missing record
  // above came from the access mask and not from the name.
  EXPECT_EQ(records_of([&] { open(&h, GENERIC_READ | SYNCHRONIZE, name.get(), &io, SHARE_ALL, OPT_SYNC); }),
            (Records{{AccessMode::Read, nt_path(L"del.txt")}}));
  CloseHandle(h);
}

TEST(NoChannel, CallsGoThroughAndNothingIsRecorded) {
  // The hooks' writer is shared by the whole process, so it is put back before the expectations;
  // later tests would otherwise record nothing.
  const ChannelWriter saved = file_hooks_writer();
  set_file_hooks_writer(ChannelWriter{});
  const std::uint64_t m = channel().mark();
  const DWORD attributes = GetFileAttributesW(full(L"missing.txt").c_str());
  set_file_hooks_writer(saved);
  EXPECT_EQ(attributes, INVALID_FILE_ATTRIBUTES);
  // mark() reads the fixture's own mapping, so swapping the writer does not hide a record that was
  // made after all.
  EXPECT_EQ(channel().mark(), m);
}

// Arguments that cannot be read: the hook must not fault, records nothing,
// and the system answers as it would unhooked.
TEST(UnreadableArguments, ObjectAttributes) {
  UnmappedTail tail;
  const auto query = ntdll_export<NtQueryAttributesFileFn>("NtQueryAttributesFile");
  const auto open = ntdll_export<NtOpenFileFn>("NtOpenFile");
  const auto create = ntdll_export<NtCreateFileFn>("NtCreateFile");
  // A name whose first units are readable and whose rest lies past the end.
  const std::u16string head = u"\\??\\C:\\x";
  // Places the 8 units so that the last one ends exactly where readable memory ends. The 40-byte
  // length then covers 16 readable bytes and 24 beyond them, which a check of the first bytes
  // alone would miss.
  auto* straddling = reinterpret_cast<char16_t*>(tail.end()) - head.size();
  std::memcpy(straddling, head.data(), 2 * head.size());
  UNICODE_STRING names[3] = {
      {16, 16, reinterpret_cast<PWSTR>(tail.end())},            // buffer unmapped
      {40, 40, reinterpret_cast<PWSTR>(straddling)},            // runs into the unmapped page
      {8, 8, nullptr},                                          // null buffer, non-zero length
  };
  std::vector<OBJECT_ATTRIBUTES> cases;
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, reinterpret_cast<PUNICODE_STRING>(tail.end()), 0, nullptr, nullptr);
  cases.push_back(oa);  // ObjectName unmapped
  for (auto& n : names) {
    InitializeObjectAttributes(&oa, &n, 0, nullptr, nullptr);
    cases.push_back(oa);
  }
  std::vector<POBJECT_ATTRIBUTES> pointers = {nullptr, reinterpret_cast<POBJECT_ATTRIBUTES>(tail.end())};
  // The addresses are taken only now that `cases` is complete; a later push_back could move its
  // elements and leave these pointers dangling. Six arguments result: null, unmapped attributes,
  // an unmapped ObjectName and the three bad names.
  for (auto& c : cases) pointers.push_back(&c);
  for (std::size_t i = 0; i < pointers.size(); ++i) {
    SCOPED_TRACE(i);
    POBJECT_ATTRIBUTES p = pointers[i];
    FILE_BASIC_INFORMATION info;
    HANDLE h = nullptr;
    IO_STATUS_BLOCK io{};
    const std::uint64_t m = channel().mark();
    const NTSTATUS q = query(p, &info);
    const NTSTATUS o = open(&h, GENERIC_READ, p, &io, SHARE_ALL, OPT_SYNC);
    const NTSTATUS c = create(&h, GENERIC_WRITE, p, &io, nullptr, 0, SHARE_ALL, DISP_OPEN_IF, OPT_DIRECTORY, nullptr, 0);
    // Memory of the caller that cannot be read is kept apart from a failure on the channel's side:
    // only the latter means that the reader misses a real access.
    EXPECT_FALSE(channel().overflowed()) << "an unreadable argument is no loss";
    // since() returns published records only, so a slot that was claimed before the copy faulted
    // does not fail this check.
    EXPECT_TRUE(channel().since(m).empty()) << testing::PrintToString(channel().since(m));
    EXPECT_EQ(q, replaced_NtQueryAttributesFile(p, &info));
    EXPECT_EQ(o, replaced_NtOpenFile(&h, GENERIC_READ, p, &io, SHARE_ALL, OPT_SYNC));
    EXPECT_EQ(c, replaced_NtCreateFile(&h, GENERIC_WRITE, p, &io, nullptr, 0, SHARE_ALL, DISP_OPEN_IF, OPT_DIRECTORY,
                                       nullptr, 0));
  }
}

TEST_F(SetInformation, UnreadableRenameBuffer) {
  UnmappedTail tail;
  const auto set_information = ntdll_export<NtSetInformationFileFn>("NtSetInformationFile");
  // Head readable, name past the end of the readable page.
  auto* head = tail.end() - NAME_AT;
  const std::uint32_t name_length = 12;
  std::memset(head, 0, NAME_AT);
  // Copied bytewise because 20 bytes before a page end is no multiple of 8, so the address is not
  // aligned for the structure in a 64-bit process.
  std::memcpy(head + offsetof(FILE_RENAME_INFORMATION, FileNameLength), &name_length, 4);
  struct Case {
    void* info;
    ULONG length;
  } cases[] = {{tail.end(), 100}, {head, NAME_AT + 12}};
  // The first buffer cannot be read at all; the second gives a believable name length and fails
  // only when the name itself is read.
  for (const auto& c : cases) {
    IO_STATUS_BLOCK io{};
    NTSTATUS hooked = 0;
    EXPECT_TRUE(records_of([&] { hooked = set_information(file_, &io, c.info, c.length, FileRenameInformation); }).empty());
    EXPECT_EQ(hooked, replaced_NtSetInformationFile(file_, &io, c.info, c.length, FileRenameInformation));
  }
}

}  // namespace
}  // namespace quarn::test

namespace quarn::test {
namespace {

// The two functions that Wine 8 does not export are resolved at run time
// and may be absent; their detours are checked here against a stand-in for
// the replaced code: the record comes first, the stand-in sees the caller's
// arguments unchanged, and its status comes back unchanged.
struct SeenCall {
  int calls = 0;
  HANDLE handle = nullptr;
  POBJECT_ATTRIBUTES oa = nullptr;
  PVOID buffer = nullptr;
  ULONG length = 0, flags = 0;
  FILE_INFORMATION_CLASS information_class{};
  PUNICODE_STRING pattern = nullptr;
  std::uint64_t records_before = 0;
} g_seen;

// A failure code, so a detour that returned a success of its own making would be noticed.
constexpr NTSTATUS STAND_IN_STATUS = static_cast<NTSTATUS>(0xC0000123);

NTSTATUS NTAPI stand_in_query_directory_ex(HANDLE h, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK, PVOID buffer,
                                           ULONG length, FILE_INFORMATION_CLASS c, ULONG flags, PUNICODE_STRING p) {
  g_seen = {g_seen.calls + 1, h, nullptr, buffer, length, flags, c, p, channel().mark()};
  return STAND_IN_STATUS;
}

NTSTATUS NTAPI stand_in_query_by_name(POBJECT_ATTRIBUTES oa, PIO_STATUS_BLOCK, PVOID buffer, ULONG length,
                                      FILE_INFORMATION_CLASS c) {
  g_seen = {g_seen.calls + 1, nullptr, oa, buffer, length, 0, c, nullptr, channel().mark()};
  return STAND_IN_STATUS;
}

TEST(RunTimeResolvedHooks, QueryDirectoryFileEx) {
  make_dir(L"qx");
  HANDLE dir = CreateFileW((scratch() + L"\\qx").c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, SHARE_ALL, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(dir, INVALID_HANDLE_VALUE);
  const auto saved = replaced_NtQueryDirectoryFileEx;
  replaced_NtQueryDirectoryFileEx = stand_in_query_directory_ex;
  g_seen = {};
  std::byte buffer[64];
  IO_STATUS_BLOCK io{};
  UNICODE_STRING pattern{};
  const std::uint64_t m = channel().mark();
  const NTSTATUS s = detour_NtQueryDirectoryFileEx(dir, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                                                   FileDirectoryInformation, 0x2, &pattern);
  replaced_NtQueryDirectoryFileEx = saved;
  EXPECT_EQ(s, STAND_IN_STATUS);
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.handle, dir);
  EXPECT_EQ(g_seen.buffer, buffer);
  EXPECT_EQ(g_seen.length, sizeof buffer);
  EXPECT_EQ(g_seen.flags, 0x2u);
  EXPECT_EQ(g_seen.information_class, FileDirectoryInformation);
  EXPECT_EQ(g_seen.pattern, &pattern);
  EXPECT_EQ(g_seen.records_before, m + 1) << "recorded before the call";
  EXPECT_EQ(channel().since(m), (Records{{AccessMode::ReadDir, handle_path(L"qx")}}));
  CloseHandle(dir);
  RemoveDirectoryW((scratch() + L"\\qx").c_str());
}

TEST(RunTimeResolvedHooks, QueryInformationByName) {
  const auto saved = replaced_NtQueryInformationByName;
  replaced_NtQueryInformationByName = stand_in_query_by_name;
  g_seen = {};
  ObjectName name(nt_path(L"by_name.txt"));
  std::byte buffer[64];
  IO_STATUS_BLOCK io{};
  const std::uint64_t m = channel().mark();
  const NTSTATUS s = detour_NtQueryInformationByName(name.get(), &io, buffer, sizeof buffer, FileBasicInformation);
  replaced_NtQueryInformationByName = saved;
  EXPECT_EQ(s, STAND_IN_STATUS);
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.oa, name.get());
  EXPECT_EQ(g_seen.buffer, buffer);
  EXPECT_EQ(g_seen.information_class, FileBasicInformation);
  EXPECT_EQ(g_seen.records_before, m + 1);
  EXPECT_EQ(channel().since(m), (Records{{AccessMode::Read, nt_path(L"by_name.txt")}}));
}

}  // namespace
}  // namespace quarn::test

namespace quarn::test {
namespace {

// Hooks on several threads at once, one of them passing unreadable names all
// the while: every good call has its record, and the faults stay with the
// thread that made them.
TEST(Concurrency, ThreadsRecordTheirOwnCalls) {
  const auto query = ntdll_export<NtQueryAttributesFileFn>("NtQueryAttributesFile");
  constexpr int THREADS = 4, CALLS = 200;
  UnmappedTail tail;
  const std::uint64_t m = channel().mark();
  std::atomic<bool> stop{false};
  // Passes an unreadable ObjectName over and over until the good threads are done, so that its
  // faults fall among their calls.
  std::thread faulting([&] {
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, reinterpret_cast<PUNICODE_STRING>(tail.end()), 0, nullptr, nullptr);
    FILE_BASIC_INFORMATION info;
    while (!stop.load()) query(&oa, &info);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&, t] {
      // Each thread queries a name of its own, which lets the records be traced back to their
      // thread afterwards.
      ObjectName name(nt_path(L"t" + std::to_wstring(t) + L".txt"));
      FILE_BASIC_INFORMATION info;
      for (int i = 0; i < CALLS; ++i) query(name.get(), &info);
    });
  for (auto& t : threads) t.join();
  // Set only after the good threads have been joined, so the faulting one keeps running throughout
  // their work. `tail` and `stop` are used by that thread and must outlive its join.
  stop = true;
  faulting.join();
  const auto records = channel().since(m);
  // 4 x 200 = 800 exactly: one record less means a lost call, one more means that a faulting call
  // was recorded.
  ASSERT_EQ(records.size(), std::size_t(THREADS * CALLS));
  // A name that cannot be read at all must be noticed before a slot is claimed, or the faulting
  // thread would use up the channel with empty slots.
  EXPECT_EQ(channel().unpublished_since(m), 0u);
  for (int t = 0; t < THREADS; ++t) {
    const Record mine{AccessMode::Read, nt_path(L"t" + std::to_wstring(t) + L".txt")};
    EXPECT_EQ(std::count(records.begin(), records.end(), mine), CALLS) << t;
  }
}

}  // namespace
}  // namespace quarn::test
