// Create-with-DLL under Wine: a mingw program and Wine's cmd.exe get the test
// DLL before their entry point, find their payloads and restore their imports.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kit/kit.h"
#include "kit/placement.h"
#include "kit_core/helper_request.h"
#include "kit_core/pe.h"
#include "kit_core/records.h"
#include "launch_shared.h"
#include "support/files.h"
#include "support/records.h"

namespace {

// Narrow, because the DLL's path goes to the kit as a char string. The last backslash is kept, so
// a file name can be appended directly.
std::string bin_dir_a() {
  char buf[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
  std::string s(buf, n);
  return s.substr(0, s.find_last_of('\\') + 1);
}

// The folder of this test program, where the child and the DLL sit.
std::wstring bin_dir_w() { return quarn::test_support::own_directory().wstring() + L"\\"; }

using quarn::test_support::hex;
using quarn::test_support::read_file;

// Splits each line at its first '=', so "after=3000" gives out["after"] == "3000". Lines without
// '=' are dropped, and an empty text gives an empty map, which the tests take as proof that the
// DLL wrote nothing.
std::map<std::string, std::string> parse_report(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// What the callback saw and did, for the test to check.
struct CallbackLog {
  bool called = false;
  DWORD flags = 0;
  bool pi_was_zero = false;
  LPPROCESS_INFORMATION pi = nullptr;
  HANDLE child_process = nullptr;  // a duplicate of the child's handle, ours to keep
  HANDLE kit_process = nullptr, kit_thread = nullptr;
  void* context = nullptr;  // what the context form's routine was given
};

struct Launch {
  std::vector<unsigned char> first;   // payload 1: report path + bytes
  std::vector<unsigned char> second;  // payload 2
  bool helper_mark = false;
  bool fail_callback = false;
  // Notes a start 64 KiB past the child's real one (kit::note_child_start),
  // as a creation routine that got it wrong would.
  bool note_wrong_start = false;
  CallbackLog log;
  std::wstring report_path;
};
Launch* g_launch;

bool after_create(BOOL created, LPPROCESS_INFORMATION pi) {
  if (!created) return false;
  CallbackLog& log = g_launch->log;
  log.kit_process = pi->hProcess;
  log.kit_thread = pi->hThread;
  DuplicateHandle(GetCurrentProcess(), pi->hProcess, GetCurrentProcess(), &log.child_process, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  if (g_launch->note_wrong_start) {
    CONTEXT c{};
    c.ContextFlags = CONTEXT_INTEGER;
    if (!GetThreadContext(pi->hThread, &c)) return false;
#ifdef _WIN64
    kit::note_child_start(pi->hProcess, c.Rcx + 0x10000, IMAGE_FILE_MACHINE_AMD64);
#else
    kit::note_child_start(pi->hProcess, c.Eax + 0x10000, IMAGE_FILE_MACHINE_I386);
#endif
  }
  bool ok = DetourCopyPayloadToProcess(pi->hProcess, REPORT_PAYLOAD_GUID, g_launch->first.data(),
                                       static_cast<DWORD>(g_launch->first.size())) &&
            DetourCopyPayloadToProcess(pi->hProcess, SECOND_PAYLOAD_GUID, g_launch->second.data(),
                                       static_cast<DWORD>(g_launch->second.size()));
  if (ok && g_launch->helper_mark) {
    GUID mark;
    std::memcpy(&mark, kit::HELPER_MARK_GUID.data(), sizeof mark);
    ok = DetourCopyPayloadToProcess(pi->hProcess, mark, nullptr, 0);
  }
  return ok;
}

// Has to run before CreateProcess, which overwrites the structure that is checked for zeroes here.
// A null pi counts as not zeroed.
void note_call(DWORD flags, LPPROCESS_INFORMATION pi) {
  CallbackLog& log = g_launch->log;
  log.called = true;
  log.flags = flags;
  log.pi = pi;
  static const PROCESS_INFORMATION zero{};
  log.pi_was_zero = pi != nullptr && std::memcmp(pi, &zero, sizeof zero) == 0;
}

BOOL WINAPI create_w(LPCWSTR app, LPWSTR cmd, LPSECURITY_ATTRIBUTES pa, LPSECURITY_ATTRIBUTES ta, BOOL inherit,
                     DWORD flags, LPVOID env, LPCWSTR dir, LPSTARTUPINFOW si, LPPROCESS_INFORMATION pi) {
  note_call(flags, pi);
  // Fails before any child exists, with a known error that the test expects to find after the kit
  // returns.
  if (g_launch->fail_callback) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return after_create(CreateProcessW(app, cmd, pa, ta, inherit, flags, env, dir, si, pi), pi);
}

BOOL WINAPI create_a(LPCSTR app, LPSTR cmd, LPSECURITY_ATTRIBUTES pa, LPSECURITY_ATTRIBUTES ta, BOOL inherit,
                     DWORD flags, LPVOID env, LPCSTR dir, LPSTARTUPINFOA si, LPPROCESS_INFORMATION pi) {
  note_call(flags, pi);
  return after_create(CreateProcessA(app, cmd, pa, ta, inherit, flags, env, dir, si, pi), pi);
}

// The context form's routine: the test's Launch is its context.
BOOL create_w_in_context(LPCWSTR app, LPWSTR cmd, LPSECURITY_ATTRIBUTES pa, LPSECURITY_ATTRIBUTES ta, BOOL inherit,
                         DWORD flags, LPVOID env, LPCWSTR dir, LPSTARTUPINFOW si, LPPROCESS_INFORMATION pi,
                         void* context) {
  BOOL created = create_w(app, cmd, pa, ta, inherit, flags, env, dir, si, pi);
  static_cast<Launch*>(context)->log.context = context;
  return created;
}

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH], file[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // With 0 as the unique number, Windows creates the file to claim the name. It is deleted again
    // so that a report file can only come from the DLL.
    GetTempFileNameW(temp, L"kit", 0, file);
    DeleteFileW(file);
    launch.report_path = file;
    const auto* p = reinterpret_cast<const unsigned char*>(launch.report_path.c_str());
    // The + 1 takes in the terminator, which the DLL needs to read the payload's start as a path:
    // 40 characters become 82 bytes.
    launch.first.assign(p, p + (launch.report_path.size() + 1) * sizeof(wchar_t));
    // These bytes lie behind the path's terminator, so a copy that stopped at the string's end
    // would lose them. They run 1, 8, 15 and so on, wrapping from 253 to 4.
    for (int i = 0; i < 300; ++i) launch.first.push_back(static_cast<unsigned char>(i * 7 + 1));
    // Counts from 255 down to 5 and starts over every 251 bytes. The payload is longer than a
    // 4096-byte page and its period does not divide the page size, so a shifted or repeated page
    // would show. Its 10000 hex digits still fit the DLL's report buffer.
    for (int i = 0; i < 5000; ++i) launch.second.push_back(static_cast<unsigned char>(255 - i % 251));
    g_launch = &launch;
  }
  void TearDown() override {
    // A test that closes the duplicate itself must also null it, or it would be closed twice.
    if (launch.log.child_process) CloseHandle(launch.log.child_process);
    DeleteFileW(launch.report_path.c_str());
    g_launch = nullptr;
  }

  // Waits without a time limit, so a suspended child must be resumed first. The handle stays open
  // for the caller to close.
  DWORD wait_exit(HANDLE process) {
    EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
  }

  // Reads the file anew on each call. Call it after wait_exit, when the DLL's attach is surely
  // over.
  std::map<std::string, std::string> report() {
    return parse_report(read_file(launch.report_path));
  }

  // The child was traced as intended: DLL loaded, imports back, payloads intact.
  // `in_header_page`: the block went into the child's header page (small
  // payloads); else past its image.
  void expect_good_report(bool helper = false, bool in_header_page = false) {
    auto r = report();
    ASSERT_FALSE(r.empty()) << "the DLL wrote no report";
    EXPECT_EQ(r["helper"], helper ? "1" : "0");
    EXPECT_EQ(r["restored"], "1");
    const unsigned long before = std::stoul(r["before"], nullptr, 16), after = std::stoul(r["after"], nullptr, 16),
                        size = std::stoul(r["image_size"], nullptr, 16);
    if (in_header_page) {
      EXPECT_LT(before, 4096u) << "while loading, the imports lay in the kit's block in the header page";
      EXPECT_GT(before, 0x100u);
    } else {
      EXPECT_GE(before, size) << "while loading, the imports lay in the kit's block past the image";
    }
    EXPECT_LT(after, size) << "restored to the image's own import directory";
    EXPECT_NE(after, 0u);
    EXPECT_EQ(r["first"], hex(launch.first)) << "payload 1 byte for byte";
    EXPECT_EQ(r["second"], hex(launch.second)) << "payload 2 byte for byte";
  }

  std::wstring child_exe() { return bin_dir_w() + L"kit_test_child.exe"; }
  // The win32 tree's child and its test DLL (NAME32.dll), beside this
  // tree's: a 64-bit parent's 32-bit children.
  std::wstring child32_exe() { return bin_dir_w() + L"kit_test_child32.exe"; }
  void need_win32_twins() {
    for (const std::wstring& f : {child32_exe(), bin_dir_w() + L"kit_test_inject32.dll"})
      ASSERT_NE(GetFileAttributesW(f.c_str()), INVALID_FILE_ATTRIBUTES)
          << "no " << std::string(f.begin(), f.end()) << ": build the win32 tree first (scripts/dev test does)";
  }
  std::string dll() { return bin_dir_a() + "kit_test_inject.dll"; }

  // The test child started through the wide function with `with_dll`.
  BOOL create_child(DWORD flags, PROCESS_INFORMATION* pi, const std::string& with_dll) {
    // CreateProcessW may write into the command line, so it has to be a mutable buffer. The quotes
    // keep a folder name with spaces in one piece, since no application name is given.
    std::wstring cmd = L"\"" + child_exe() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    return DetourCreateProcessWithDllExW(nullptr, cmd.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si,
                                         pi, with_dll.c_str(), create_w);
  }

  // Wine's cmd.exe from `system_folder`, started through the narrow function,
  // sees the variable the DLL sets and is traced as intended.
  void expect_narrow_cmd_traced(const std::string& system_folder) {
    // The variable is tested by the shell itself, so exit code 3 means that the DLL set it before
    // cmd.exe read its environment, and 4 that it did not.
    std::string cmd =
        "C:\\windows\\" + system_folder + "\\cmd.exe /c if defined KIT_TEST_DLL_LOADED (exit 3) else (exit 4)";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(DetourCreateProcessWithDllExA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                                              &pi, dll().c_str(), create_a));
    // The wait comes before the report is read, and the handles are this function's to close,
    // because the caller's structure was passed in.
    EXPECT_EQ(wait_exit(pi.hProcess), 3u);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    expect_good_report();
  }

  Launch launch;
};

TEST_F(LaunchTest, ProgramRunsWithDllAndPayloads) {
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(create_child(0, &pi, dll()));
  EXPECT_TRUE(launch.log.flags & CREATE_SUSPENDED) << "the callback creates the child suspended";
  EXPECT_EQ(launch.log.pi, &pi) << "the caller's process information is passed on";
  EXPECT_NE(pi.dwProcessId, 0u);
  EXPECT_EQ(wait_exit(pi.hProcess), 3u) << "the DLL ran before the program's entry point";
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  expect_good_report();

  // The restored directory entry is the one in the program's file.
  const std::string text = read_file(child_exe());
  const std::vector<unsigned char> file(text.begin(), text.end());
  const auto parsed = kit::pe::parse_headers(file);
  ASSERT_TRUE(parsed);
  // Loading leaves the directory's RVA as it is in the file, so the value in memory after the
  // restore can be compared with the one parsed from disk.
  EXPECT_EQ(std::stoul(report()["after"], nullptr, 16),
            kit::pe::data_directory(parsed.headers, file, kit::pe::DIR_IMPORT).rva);
  // A file offset, usable on the raw bytes just read. The 16 * 8 bytes match the 16
  // IMAGE_DATA_DIRECTORY entries that the DLL dumps.
  const auto dirs = file.begin() + parsed.headers.data_dir_offset;
  EXPECT_EQ(report()["directories"], hex({dirs, dirs + 16 * 8})) << "every data directory entry as in the file";
}

// Payloads small enough leave the block room in the child's header page:
// the imports lie there while it loads, and the payloads are found there.
// Each child twice: the second of a program the kit has seen before.
TEST_F(LaunchTest, SmallPayloadsGoIntoTheHeaderPage) {
  launch.second.assign(64, 0x5A);
  std::vector<std::wstring> children = {child_exe()};
#ifdef _WIN64
  need_win32_twins();
  children.push_back(child32_exe());
#endif
  for (const std::wstring& exe : children) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(std::string(exe.begin(), exe.end()) + " round " + std::to_string(round));
      DeleteFileW(launch.report_path.c_str());
      launch.log = {};
      std::wstring cmd = L"\"" + exe + L"\"";
      STARTUPINFOW si{};
      si.cb = sizeof si;
      PROCESS_INFORMATION pi{};
      ASSERT_TRUE(DetourCreateProcessWithDllExW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                                &si, &pi, dll().c_str(), create_w))
          << GetLastError();
      EXPECT_EQ(wait_exit(pi.hProcess), 3u) << "the DLL ran before the program's entry point";
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
      expect_good_report(false, true);
    }
  }
}

// A start noted by the creation routine is a guess that the kit checks: a
// wrong one (the program's entry point known from the first child) reads a
// header page that is not the image's, and the kit finds the image the long
// way.
TEST_F(LaunchTest, WrongNotedStartIsCheckedNotTrusted) {
  for (bool wrong : {false, true}) {
    SCOPED_TRACE(wrong ? "wrong start noted" : "nothing noted");
    DeleteFileW(launch.report_path.c_str());
    launch.log = {};
    launch.note_wrong_start = wrong;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(create_child(0, &pi, dll())) << GetLastError();
    EXPECT_EQ(wait_exit(pi.hProcess), 3u) << "the DLL ran before the program's entry point";
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    expect_good_report();
  }
}

TEST_F(LaunchTest, WineCmdThroughTheNarrowFunction) { expect_narrow_cmd_traced("system32"); }

TEST_F(LaunchTest, SuspendedChildStaysSuspended) {
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(create_child(CREATE_SUSPENDED, &pi, dll()));
  // ResumeThread returns the suspend count before the call. 0 would mean the kit had let the child
  // run, and 2 that its own suspension was left on top of the caller's.
  EXPECT_EQ(ResumeThread(pi.hThread), 1u) << "still suspended once, by the caller's wish";
  EXPECT_EQ(wait_exit(pi.hProcess), 3u);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  expect_good_report();
}

TEST_F(LaunchTest, NoProcessInformationFromTheCaller) {
  // With no structure to return handles in, the test can follow the child only through the
  // duplicate made in the callback.
  ASSERT_TRUE(create_child(0, nullptr, dll()));
  EXPECT_NE(launch.log.pi, nullptr) << "the kit passes one of its own";
  EXPECT_TRUE(launch.log.pi_was_zero) << "zeroed";
  ASSERT_NE(launch.log.child_process, nullptr);
  EXPECT_EQ(wait_exit(launch.log.child_process), 3u);
  DWORD info = 0;
  // A closed handle value makes this call fail, unless a new handle has taken the same value. So
  // the check comes before the report file is opened.
  EXPECT_FALSE(GetHandleInformation(launch.log.kit_process, &info)) << "the kit closed its own handles";
  EXPECT_FALSE(GetHandleInformation(launch.log.kit_thread, &info));
  expect_good_report();
}

TEST_F(LaunchTest, HelperMarkIsSeen) {
  // Must be set before the launch, since the callback reads it while the child is being created.
  launch.helper_mark = true;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(create_child(0, &pi, dll()));
  wait_exit(pi.hProcess);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  expect_good_report(true);
}

TEST_F(LaunchTest, FailingCallbackReturnsAtOnce) {
  launch.fail_callback = true;
  PROCESS_INFORMATION pi{};
  EXPECT_FALSE(create_child(0, &pi, dll()));
  // Read directly after the launch, before another call can replace it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "the callback's error is kept";
  EXPECT_TRUE(launch.log.called);
  EXPECT_EQ(pi.hProcess, nullptr);
}

TEST_F(LaunchTest, MissingDllTerminatesTheChild) {
  PROCESS_INFORMATION pi{};
  EXPECT_FALSE(create_child(0, &pi, "Z:\\no\\such\\folder\\kit_missing.dll"));
  // The refusal comes after creation, so the duplicate is there to show how the child ended: with
  // an exit code of all ones instead of the 3 of a normal run.
  ASSERT_NE(launch.log.child_process, nullptr) << "the child was created, then refused";
  EXPECT_EQ(wait_exit(launch.log.child_process), 0xFFFFFFFFu);
  EXPECT_EQ(pi.hProcess, nullptr) << "closed handles are not left for the caller to close again";
  EXPECT_EQ(pi.hThread, nullptr);
  EXPECT_TRUE(report().empty()) << "the child never ran";
}

TEST_F(LaunchTest, ContextReachesTheRoutine) {
  std::wstring cmd = L"\"" + child_exe() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(kit::create_process_with_dll(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi,
                                           dll().c_str(), create_w_in_context, &launch));
  EXPECT_EQ(launch.log.context, &launch);
  EXPECT_TRUE(launch.log.flags & CREATE_SUSPENDED) << "created suspended, as by the named function";
  EXPECT_EQ(wait_exit(pi.hProcess), 3u) << "the DLL ran before the program's entry point";
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  expect_good_report();
}

// A bare name is left to the child's search order, which looks next to the
// program first: there it is found.
TEST_F(LaunchTest, BareDllNameFoundNextToTheProgram) {
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(create_child(0, &pi, "kit_test_inject.dll"));
  EXPECT_EQ(wait_exit(pi.hProcess), 3u);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  expect_good_report();
}

TEST_F(LaunchTest, OrdinaryProcessHasNoRestoreRecord) {
  // The test DLL of this process's bitness (the kit names the 32-bit twin
  // NAME32.dll).
  const std::wstring path = bin_dir_w() + (sizeof(void*) == 8 ? L"kit_test_inject.dll" : L"kit_test_inject32.dll");
  // Loading runs the DLL's attach in this process, which was not started by the kit: there is no
  // restore record and no payload naming a report file, so the result is fetched from the export.
  HMODULE m = LoadLibraryW(path.c_str());
  ASSERT_NE(m, nullptr);
  // The step through void* keeps the compiler from warning about a cast between unlike function
  // types.
  auto report_fn = reinterpret_cast<const char* (*)()>(reinterpret_cast<void*>(GetProcAddress(m, "kit_test_report")));
  ASSERT_NE(report_fn, nullptr);
  // The values are copied into the map, so they outlive FreeLibrary, which unmaps the buffer that
  // report_fn returns.
  auto r = parse_report(report_fn());
  EXPECT_EQ(r["restored"], "0");
  EXPECT_EQ(r["error"], std::to_string(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(r["helper"], "0");
  EXPECT_EQ(r["first"], "") << "no payload: null and size 0";
  FreeLibrary(m);
  // The same questions asked from the test program itself, now without the DLL.
  EXPECT_FALSE(DetourRestoreAfterWith());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_FALSE(DetourIsHelperProcess());
}

TEST(Payloads, FoundInThisProcessBySize) {
  const GUID guid = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  // A start value other than 0 shows that a failed search writes the size.
  DWORD size = 1234;
  EXPECT_EQ(DetourFindPayloadEx(guid, &size), nullptr);
  EXPECT_EQ(size, 0u);
  const char data[] = "payload in my own process";
  // sizeof counts the terminator, so 26 bytes are stored for the 25 characters and the size found
  // must be 26 too.
  ASSERT_TRUE(DetourCopyPayloadToProcess(GetCurrentProcess(), guid, data, sizeof data));
  void* found = DetourFindPayloadEx(guid, &size);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(size, sizeof data);
  EXPECT_EQ(std::memcmp(found, data, sizeof data), 0);
  // Null data is accepted with size 0, as the helper mark needs, but not with a size that promises
  // bytes.
  EXPECT_FALSE(DetourCopyPayloadToProcess(GetCurrentProcess(), guid, nullptr, 5));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

#ifdef _WIN64
// A 64-bit parent's 32-bit child gets the 32-bit twin of the DLL it was
// given: before its entry point, with its payloads byte for byte and its
// import directory put back as in its file, whichever way it is created.
TEST_F(LaunchTest, ThirtyTwoBitChildGetsTheThirtyTwoBitTwin) {
  need_win32_twins();
  struct Case {
    const char* what;
    DWORD flags;
    bool with_info;
  } cases[] = {{"running", 0, true}, {"suspended", CREATE_SUSPENDED, true}, {"no process information", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rounds share one report path, so the last round's file must go, or a child that wrote
    // nothing would pass on its predecessor's report.
    DeleteFileW(launch.report_path.c_str());
    launch.log = {};
    std::wstring cmd = L"\"" + child32_exe() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(DetourCreateProcessWithDllExW(nullptr, cmd.data(), nullptr, nullptr, FALSE, c.flags, nullptr, nullptr,
                                              &si, c.with_info ? &pi : nullptr, dll().c_str(), create_w))
        << GetLastError();
    EXPECT_TRUE(launch.log.flags & CREATE_SUSPENDED) << "the callback creates the child suspended";
    // Has to come before wait_exit, which would otherwise wait forever for a suspended child.
    if (c.flags & CREATE_SUSPENDED) EXPECT_EQ(ResumeThread(pi.hThread), 1u) << "still suspended, by the caller's wish";
    if (c.with_info) {
      EXPECT_EQ(wait_exit(pi.hProcess), 3u) << "the DLL ran before the program's entry point";
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    } else {
      EXPECT_EQ(wait_exit(launch.log.child_process), 3u);
      DWORD info = 0;
      EXPECT_FALSE(GetHandleInformation(launch.log.kit_process, &info)) << "the kit closed its own handles";
      CloseHandle(launch.log.child_process);
      // Nulled so that TearDown does not close it a second time.
      launch.log.child_process = nullptr;
    }
    expect_good_report();
  }
  // The restored directory entries are the ones in the program's file.
  const std::string text = read_file(child32_exe());
  const std::vector<unsigned char> file(text.begin(), text.end());
  const auto parsed = kit::pe::parse_headers(file);
  ASSERT_TRUE(parsed);
  // In a 32-bit file the data directories begin 96 bytes into the optional header, not 112, so the
  // comparison below also depends on the parser having recognised the format.
  ASSERT_TRUE(parsed.headers.is_x86());
  const auto dirs = file.begin() + parsed.headers.data_dir_offset;
  // The report here is the one of the last round, the launch without process information.
  EXPECT_EQ(report()["directories"], hex({dirs, dirs + 16 * 8}));
}

// Wine's 32-bit cmd.exe through the narrow function, as a 64-bit parent.
TEST_F(LaunchTest, Wow64CmdThroughTheNarrowFunction) {
  need_win32_twins();
  // On 64-bit Windows, syswow64 is the folder that holds the 32-bit system programs, while
  // system32 holds the 64-bit ones.
  expect_narrow_cmd_traced("syswow64");
}

// Without the twin beside the DLL, the 32-bit child is refused before it runs.
TEST_F(LaunchTest, ThirtyTwoBitChildWithoutTheTwinIsRefused) {
  need_win32_twins();
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // The process id goes before the name's end: a stem ending in "32" names a
  // 32-bit DLL, which is then its own twin (so for 1 process id in 25).
  const std::wstring lone = std::wstring(temp) + L"kit_" + std::to_wstring(GetCurrentProcessId()) + L"_lone.dll";
  ASSERT_TRUE(CopyFileW((bin_dir_w() + L"kit_test_inject.dll").c_str(), lone.c_str(), FALSE));
  std::wstring cmd = L"\"" + child32_exe() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  EXPECT_FALSE(DetourCreateProcessWithDllExW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                                             &pi, std::string(lone.begin(), lone.end()).c_str(), create_w));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  ASSERT_NE(launch.log.child_process, nullptr);
  EXPECT_EQ(wait_exit(launch.log.child_process), 0xFFFFFFFFu);
  EXPECT_TRUE(report().empty()) << "the child never ran";
  DeleteFileW(lone.c_str());
}

// The placement service's work for one request: only a child of the job,
// by a handle the client holds, and only the task's DLL; what it accepts
// runs with the DLL. (This process is the client, as a 32-bit one would be.)
TEST_F(LaunchTest, PlacementServiceAcceptsOnlyTheTasksChildAndDll) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  const auto suspended_child = [&](bool in_job) {
    std::wstring cmd = L"\"" + child_exe() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    EXPECT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si,
                               &pi));
    if (in_job) {
      EXPECT_TRUE(AssignProcessToJobObject(job, pi.hProcess));
    }
    return pi;
  };
  PROCESS_INFORMATION inside = suspended_child(true), outside = suspended_child(false);
  const auto request = [](HANDLE child, const std::string& dll) {
    return kit::encode_helper_request(std::uint64_t(reinterpret_cast<std::uintptr_t>(child)), dll, {});
  };
  const auto serve = [&](const std::vector<std::uint8_t>& r) {
    return kit::serve_placement_request(GetCurrentProcess(), job, dll(), r);
  };
  EXPECT_EQ(kit::placement_request_size(request(inside.hProcess, dll()).data()), request(inside.hProcess, dll()).size());
  struct Case {
    const char* what;
    std::vector<std::uint8_t> request;
    DWORD error;
  } refused[] = {
      {"a child outside the job", request(outside.hProcess, dll()), ERROR_ACCESS_DENIED},
      {"another DLL than the task's", request(inside.hProcess, bin_dir_a() + "other.dll"), ERROR_ACCESS_DENIED},
      {"a handle the client does not hold", request(reinterpret_cast<HANDLE>(0x7ffc), dll()), ERROR_INVALID_HANDLE},
      {"not a request", std::vector<std::uint8_t>(40, 0x41), ERROR_INVALID_DATA},
  };
  for (const Case& c : refused) EXPECT_EQ(serve(c.request), c.error) << c.what;
  EXPECT_EQ(serve(request(inside.hProcess, dll())), DWORD(NO_ERROR));
  ResumeThread(inside.hThread);
  EXPECT_EQ(wait_exit(inside.hProcess), 3u) << "the DLL ran before the program's entry point";
  for (PROCESS_INFORMATION* pi : {&inside, &outside}) {
    TerminateProcess(pi->hProcess, 1);
    CloseHandle(pi->hProcess);
    CloseHandle(pi->hThread);
  }
  CloseHandle(job);
}
#endif

}  // namespace
