// quarn_probe: a small Windows program that performs, on command, the
// operations that the tracing DLL intercepts, so that the end-to-end tests
// can trace it through quarn_run and check the exact records. It also plays
// a minimal runner (launch) for payloads that quarn_run never writes.
//
//   quarn_probe nt-ops DIR                  the NT file calls, one each, between markers
//   quarn_probe open PATH...                CreateFileW for reading, one per path (after an
//                                           argument --no-redirection: with the system folder's
//                                           redirection of a 32-bit process switched off)
//   quarn_probe report FILE                 writes "dll=0|1 payload=<hex>" to FILE
//   quarn_probe spawn-w [--no-info] ARGS..  CreateProcessW(quarn_probe ARGS), checks handles and ids
//   quarn_probe spawn-a-suspended FILE ARGS..  CreateProcessA suspended; checks the DLL is
//                                           in the child's imports and FILE is not there
//                                           before resuming it
//   quarn_probe spawn-as-user W|A ARGS..  CreateProcessAsUserW/A(own token, quarn_probe ARGS)
//   quarn_probe nested OUTER INNER          a create-process call made from inside another;
//                                           both children run "report" to their file
//   quarn_probe nt-create IMAGE FILE        NtCreateUserProcess directly: IMAGE report FILE
//   quarn_probe threads N COUNT DIR TAG     N threads, each opening COUNT missing files
//   quarn_probe load P N COUNT DIR          P children running "threads N COUNT DIR <p>"
//   quarn_probe loadlibrary DLL             LoadLibraryW must fail
//   quarn_probe launch DLL PAYLOAD_HEX ARGS..  runner stand-in: ARGS started with DLL and the payload
//                                           (a failed creation prints error=<code>)
//   quarn_probe launch-kit DLL PAYLOAD_HEX KIT_HEX ARGS..  the same, with the kit's settings
//                                           payload KIT_HEX placed while the kit creates the child
//   quarn_probe memory FILE                 writes "<working set> <private> <image>" (bytes) to FILE
//   quarn_probe spoil-view data|index DIR   makes part of the DLL's channel view read-only,
//                                           then records a name and a listing of DIR
//   quarn_probe list DIR                    FindFirstFileW/FindNextFileW over DIR
//   quarn_probe claim-slot                  claims a channel slot and never publishes it, as a
//                                           writer stopped between the two steps would
//   quarn_probe entries FILE                for each hooked function: where it is exported and
//                                           whether its first instruction is now a jump
//   quarn_probe detach ARGS..               starts quarn_probe ARGS and exits 0 without waiting
//   quarn_probe orphan-suspended CODE       starts a child suspended, never resumes it, exits CODE
//   quarn_probe hang FILE                   creates FILE, then never ends by itself
//   quarn_probe print LINE..                each LINE on standard output
//   quarn_probe parallel N PROGRAM ARGS..  N copies of PROGRAM ARGS started at once, then waited for
//   quarn_probe kit-settings FILE ARGS..    writes the hex of the kit's settings payload that came
//                                           with this process to FILE, then does ARGS
//   quarn_probe after MS ARGS..             sleeps MS milliseconds, then does ARGS
//   quarn_probe chain DIR STEP PROGRAM..   writes the report to DIR\marker-STEP, then starts
//                                           PROGRAM chain DIR STEP+1 (the rest) and returns its
//                                           code (a failed creation prints error=<code> and
//                                           returns 91); a PROGRAM written suspended:PATH is created
//                                           suspended and must not run before it is resumed
//   quarn_probe repeat N PROGRAM ARGS..     starts PROGRAM ARGS N times, one after the other
//   quarn_probe timed-repeat N FILE PROGRAM ARGS..  the same, writing each child's time from its
//                                           creation to the end of its wait (microseconds) to FILE, a line each
//   quarn_probe creation-error FILE PROGRAM  CreateProcessW(PROGRAM exit 0) with the last error
//                                           set beforehand; writes "error=<e> status=<s>", what
//                                           the thread's last error and last status are after it
//   quarn_probe exit CODE
// Exit code 0 when what it checks holds; 90-99 names a failed check.
#include <windows.h>
#include <winternl.h>
#include <psapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kit/kit.h"
#include "kit_core/kit_settings.h"
#include "nt_prototypes/ntdll.h"
#include "quarn_shared/ipc/payload_guid.h"

namespace {

std::wstring self_path() {
  wchar_t buf[MAX_PATH];
  GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return buf;
}

std::wstring quote(const std::wstring& s) { return L"\"" + s + L"\""; }

// The probe's own command line for a child: quarn_probe ARGS (arguments here
// never hold quotes).
std::wstring probe_command(const std::vector<std::wstring>& args) {
  std::wstring line = quote(self_path());
  for (const auto& a : args) line += L" " + quote(a);
  return line;
}

UNICODE_STRING ustr(const std::wstring& s) {
  UNICODE_STRING u;
  u.Buffer = const_cast<wchar_t*>(s.c_str());
  u.Length = static_cast<USHORT>(2 * s.size());
  u.MaximumLength = u.Length;
  return u;
}

struct Attributes {
  std::wstring name;
  UNICODE_STRING u;
  OBJECT_ATTRIBUTES oa;
  explicit Attributes(std::wstring n) : name(std::move(n)) {
    u = ustr(name);
    InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  }
};

// Markers bracket the records a test checks from the process's start-up noise.
void mark(const std::wstring& dir, const wchar_t* what) {
  Attributes a(L"\\??\\" + dir + L"\\@" + what);
  FILE_BASIC_INFORMATION info;
  NtQueryAttributesFile(&a.oa, &info);
}

HANDLE nt_open(const std::wstring& name, ACCESS_MASK access, ULONG options) {
  Attributes a(name);
  IO_STATUS_BLOCK io;
  HANDLE h = nullptr;
  NtOpenFile(&h, access, &a.oa, &io, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, options);
  return h;
}

struct RenameInfo {
  BOOLEAN replace;
  HANDLE root;
  ULONG length;
  WCHAR name[MAX_PATH];
};

int nt_ops(const std::wstring& dir) {
  const std::wstring nt = L"\\??\\" + dir;
  mark(dir, L"begin");
  IO_STATUS_BLOCK io;
  {
    Attributes a(nt + L"\\a.txt");
    HANDLE h = nullptr;
    NtCreateFile(&h, GENERIC_WRITE | SYNCHRONIZE, &a.oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, 0, FILE_OVERWRITE_IF,
                 FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (h) CloseHandle(h);
  }
  if (HANDLE h = nt_open(nt + L"\\a.txt", GENERIC_READ | SYNCHRONIZE, FILE_SYNCHRONOUS_IO_NONALERT)) CloseHandle(h);
  {
    Attributes a(nt + L"\\sub");
    HANDLE h = nullptr;
    NtCreateFile(&h, FILE_LIST_DIRECTORY | SYNCHRONIZE, &a.oa, &io, nullptr, 0, FILE_SHARE_READ, FILE_CREATE,
                 FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (h) CloseHandle(h);
  }
  {
    Attributes a(nt + L"\\a.txt");
    FILE_BASIC_INFORMATION basic;
    NtQueryAttributesFile(&a.oa, &basic);
    BYTE full[64];
    NtQueryFullAttributesFile(&a.oa, full);
  }
  if (HANDLE d = nt_open(nt, FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT)) {
    BYTE buffer[4096];
    NtQueryDirectoryFile(d, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer, 1 /*FileDirectoryInformation*/,
                         FALSE, nullptr, TRUE);
    CloseHandle(d);
  }
  // DELETE alone: the open itself is not a recorded access.
  if (HANDLE f = nt_open(nt + L"\\a.txt", DELETE | SYNCHRONIZE, FILE_SYNCHRONOUS_IO_NONALERT)) {
    RenameInfo link = {};
    const std::wstring link_name = nt + L"\\c.txt";
    link.length = static_cast<ULONG>(2 * link_name.size());
    std::memcpy(link.name, link_name.c_str(), link.length);
    NtSetInformationFile(f, &io, &link, sizeof link, static_cast<FILE_INFORMATION_CLASS>(11) /*FileLinkInformation*/);
    RenameInfo rename = {};
    const std::wstring new_name = nt + L"\\b.txt";
    rename.length = static_cast<ULONG>(2 * new_name.size());
    std::memcpy(rename.name, new_name.c_str(), rename.length);
    NtSetInformationFile(f, &io, &rename, sizeof rename, static_cast<FILE_INFORMATION_CLASS>(10) /*FileRenameInformation*/);
    CloseHandle(f);
  }
  // Writes that keep the old bytes: an append through NtOpenFile, and
  // FILE_OPEN_IF for writing, once creating d.txt and once opening it.
  if (HANDLE h = nt_open(nt + L"\\b.txt", FILE_APPEND_DATA | SYNCHRONIZE, FILE_SYNCHRONOUS_IO_NONALERT)) CloseHandle(h);
  for (int i = 0; i < 2; ++i) {
    Attributes a(nt + L"\\d.txt");
    HANDLE h = nullptr;
    NtCreateFile(&h, GENERIC_WRITE | SYNCHRONIZE, &a.oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, 0, FILE_OPEN_IF,
                 FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (h) CloseHandle(h);
  }
  // Deletions: the link c.txt by its disposition, d.txt by NtDeleteFile, b.txt
  // by an open for DELETE alone that deletes it on close.
  if (HANDLE f = nt_open(nt + L"\\c.txt", DELETE | SYNCHRONIZE, FILE_SYNCHRONOUS_IO_NONALERT)) {
    BOOLEAN delete_file = TRUE;
    NtSetInformationFile(f, &io, &delete_file, sizeof delete_file,
                         static_cast<FILE_INFORMATION_CLASS>(13) /*FileDispositionInformation*/);
    CloseHandle(f);
  }
  {
    Attributes a(nt + L"\\d.txt");
    NtDeleteFile(&a.oa);
  }
  if (HANDLE f = nt_open(nt + L"\\b.txt", DELETE | SYNCHRONIZE, FILE_DELETE_ON_CLOSE | FILE_SYNCHRONOUS_IO_NONALERT))
    CloseHandle(f);
  if (HANDLE s = nt_open(nt + L"\\sub", FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                         FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT)) {
    BYTE reparse[64] = {};
    NtFsControlFile(s, nullptr, nullptr, nullptr, &io, 0x000900A4 /*FSCTL_SET_REPARSE_POINT*/, reparse,
                    sizeof reparse, nullptr, 0);
    CloseHandle(s);
  }
  {
    Attributes a(L"\\??\\C:");
    HANDLE h = nullptr;
    NtOpenSymbolicLinkObject(&h, 1 /*SYMBOLIC_LINK_QUERY*/, &a.oa);
    if (h) CloseHandle(h);
  }
  mark(dir, L"end");
  return 0;
}

bool write_file(const std::wstring& path, const std::string& text) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  CloseHandle(h);
  return n == text.size();
}

int report(const std::wstring& file) {
  DWORD size = 0;
  const auto* payload = static_cast<const unsigned char*>(DetourFindPayloadEx(quarn::payload_guid(), &size));
  // The tracing DLL of this process's own bitness (its 32-bit twin in a 32-bit process).
  const wchar_t* dll = sizeof(void*) == 8 ? L"quarn_preload_windows.dll" : L"quarn_preload_windows32.dll";
  std::string text = GetModuleHandleW(dll) ? "dll=1" : "dll=0";
  text += " payload=";
  static const char hex[] = "0123456789abcdef";
  for (DWORD i = 0; payload && i < size; ++i) {
    text += hex[payload[i] >> 4];
    text += hex[payload[i] & 15];
  }
  text += "\n";
  return write_file(file, text) ? 0 : 90;
}

int wait_child(PROCESS_INFORMATION& pi) {
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

// CreateProcessW of `line` with default start-up information and no inherited
// handles; CreateProcessW may write into the text, so it runs on a copy.
bool start(const std::wstring& line, DWORD flags, PROCESS_INFORMATION& pi) {
  std::wstring text = line;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  return CreateProcessW(nullptr, text.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi) != FALSE;
}

int spawn_w(std::vector<std::wstring> args) {
  bool no_info = !args.empty() && args[0] == L"--no-info";
  if (no_info) args.erase(args.begin());
  std::wstring line = probe_command(args);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  if (no_info) {
    // No process information: the child is created all the same. The runner
    // waits for it with the rest of the tree.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, nullptr)) return 91;
    return 0;
  }
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 91;
  if (pi.hProcess == nullptr || pi.hThread == nullptr || pi.dwProcessId == 0 || pi.dwThreadId == 0) return 92;
  if (GetProcessId(pi.hProcess) != pi.dwProcessId || GetThreadId(pi.hThread) != pi.dwThreadId) return 93;
  return wait_child(pi);
}

// A child started with a copy of this process's own token, through either
// width of CreateProcessAsUser.
int spawn_as_user(const std::wstring& form, const std::vector<std::wstring>& args) {
  HANDLE token = nullptr, primary = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token)) return 90;
  const BOOL duplicated = DuplicateTokenEx(token, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary,
                                           &primary);
  CloseHandle(token);
  if (!duplicated) return 90;
  std::wstring line = probe_command(args);
  PROCESS_INFORMATION pi = {};
  BOOL created = FALSE;
  if (form == L"A") {
    std::string narrow(line.begin(), line.end());  // the probe's paths are ASCII here
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    created = CreateProcessAsUserA(primary, nullptr, narrow.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                                   &pi);
  } else {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    created = CreateProcessAsUserW(primary, nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                                   &pi);
  }
  CloseHandle(primary);
  if (!created) return 91;
  return wait_child(pi);
}

// The first import descriptor's DLL name in a suspended child's image: the
// kit puts the tracing DLL first.
std::string first_import_of(HANDLE process) {
  PROCESS_BASIC_INFORMATION pbi = {};
  ULONG n = 0;
  if (NtQueryInformationProcess(process, ProcessBasicInformation, &pbi, sizeof pbi, &n) != 0) return {};
  ULONGLONG base = 0;
  SIZE_T got = 0;
  if (!ReadProcessMemory(process, reinterpret_cast<BYTE*>(pbi.PebBaseAddress) + 0x10, &base, 8, &got)) return {};
  IMAGE_DOS_HEADER dos;
  IMAGE_NT_HEADERS64 nt;
  if (!ReadProcessMemory(process, reinterpret_cast<void*>(base), &dos, sizeof dos, &got)) return {};
  if (!ReadProcessMemory(process, reinterpret_cast<void*>(base + dos.e_lfanew), &nt, sizeof nt, &got)) return {};
  const auto& dir = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  IMAGE_IMPORT_DESCRIPTOR desc;
  if (!ReadProcessMemory(process, reinterpret_cast<void*>(base + dir.VirtualAddress), &desc, sizeof desc, &got))
    return {};
  char name[MAX_PATH] = {};
  ReadProcessMemory(process, reinterpret_cast<void*>(base + desc.Name), name, sizeof name - 1, &got);
  return name;
}

int spawn_a_suspended(const std::wstring& file, const std::vector<std::wstring>& args) {
  std::wstring wide = probe_command(args);
  std::string line(wide.begin(), wide.end());  // the probe's paths are ASCII here
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si, &pi))
    return 91;
  const std::string first = first_import_of(pi.hProcess);
  const bool ran_early = GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
  ResumeThread(pi.hThread);
  const int code = wait_child(pi);
  if (ran_early) return 94;
  if (first.size() < 25 || _stricmp(first.c_str() + first.size() - 25, "quarn_preload_windows.dll") != 0) return 95;
  return code;
}

// A hook of the probe's own on NtCreateUserProcess, placed over the tracing
// DLL's: while the tracing DLL's CreateProcessW hook is creating a child, a
// second create-process call arrives on the same thread.
using NtCreateUserProcessFn = NTSTATUS(NTAPI*)(PHANDLE, PHANDLE, ACCESS_MASK, ACCESS_MASK, PVOID, PVOID, ULONG, ULONG,
                                               PVOID, PVOID, PVOID);
NtCreateUserProcessFn real_create = nullptr;
std::wstring nested_file;
bool nested_done = false;
PROCESS_INFORMATION nested_pi = {};

NTSTATUS NTAPI nesting_create(PHANDLE a, PHANDLE b, ACCESS_MASK c, ACCESS_MASK d, PVOID e, PVOID f, ULONG g, ULONG h,
                              PVOID i, PVOID j, PVOID k) {
  if (!nested_done) {
    nested_done = true;
    std::wstring line = probe_command({L"report", nested_file});
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &nested_pi);
  }
  return real_create(a, b, c, d, e, f, g, h, i, j, k);
}

int nested(const std::wstring& outer_file, const std::wstring& inner_file) {
  real_create = reinterpret_cast<NtCreateUserProcessFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateUserProcess")));
  nested_file = inner_file;
  DetourTransactionBegin();
  DetourUpdateThread(GetCurrentThread());
  DetourAttach(reinterpret_cast<PVOID*>(&real_create), reinterpret_cast<PVOID>(&nesting_create));
  if (DetourTransactionCommit() != NO_ERROR) return 96;
  PROCESS_INFORMATION pi = {};
  if (!start(probe_command({L"report", outer_file}), 0, pi)) return 91;
  const int outer = wait_child(pi);
  if (!nested_done || nested_pi.hProcess == nullptr) return 97;
  const int inner = wait_child(nested_pi);
  return outer != 0 ? outer : inner;
}

// NtCreateUserProcess called directly, as a program could: no kit, no DLL.
struct PsAttribute {
  ULONG_PTR attribute;
  SIZE_T size;
  PVOID value;
  PSIZE_T return_length;
};
struct PsAttributeList {
  SIZE_T total_length;
  PsAttribute attributes[1];
};
struct PsCreateInfo {
  SIZE_T size;
  ULONG state;
  BYTE rest[80];
};

int nt_create(const std::wstring& image_dos, const std::wstring& file) {
  const std::wstring image_nt = L"\\??\\" + image_dos;
  const std::wstring line = quote(image_dos) + L" report " + quote(file);
  UNICODE_STRING image_u = ustr(image_dos);
  UNICODE_STRING line_u = ustr(line);
  PVOID params = nullptr;
  if (RtlCreateProcessParametersEx(&params, &image_u, nullptr, nullptr, &line_u, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, 1 /*RTL_USER_PROC_PARAMS_NORMALIZED*/) != 0)
    return 91;
  PsCreateInfo info = {};
  info.size = sizeof info;
  PsAttributeList list = {};
  list.total_length = sizeof list;
  list.attributes[0].attribute = 0x20005;  // PS_ATTRIBUTE_IMAGE_NAME
  list.attributes[0].size = 2 * image_nt.size();
  list.attributes[0].value = const_cast<wchar_t*>(image_nt.c_str());
  HANDLE process = nullptr, thread = nullptr;
  const NTSTATUS status = NtCreateUserProcess(&process, &thread, PROCESS_ALL_ACCESS, THREAD_ALL_ACCESS, nullptr,
                                              nullptr, 0, 0, params, &info, &list);
  if (status != 0) return 92;
  PROCESS_INFORMATION pi = {process, thread, 0, 0};
  return wait_child(pi);
}

struct ThreadJob {
  std::wstring dir, tag;
  int thread, count;
};

DWORD WINAPI open_many(LPVOID p) {
  auto* job = static_cast<ThreadJob*>(p);
  for (int i = 0; i < job->count; ++i) {
    const std::wstring path = job->dir + L"\\missing-" + job->tag + L"-" + std::to_wstring(job->thread) + L"-" +
                              std::to_wstring(i);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  return 0;
}

int threads(int n, int count, const std::wstring& dir, const std::wstring& tag) {
  std::vector<ThreadJob> jobs(n);
  std::vector<HANDLE> handles;
  for (int t = 0; t < n; ++t) {
    jobs[t] = {dir, tag, t, count};
    handles.push_back(CreateThread(nullptr, 0, open_many, &jobs[t], 0, nullptr));
  }
  WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, INFINITE);
  for (HANDLE h : handles) CloseHandle(h);
  return 0;
}

int load(int p, const std::wstring& n, const std::wstring& count, const std::wstring& dir) {
  std::vector<PROCESS_INFORMATION> children(p);
  for (int i = 0; i < p; ++i) {
    if (!start(probe_command({L"threads", n, count, dir, L"p" + std::to_wstring(i)}), 0, children[i])) return 91;
  }
  int worst = 0;
  for (auto& pi : children) worst |= wait_child(pi);
  return worst;
}

int load_library(const std::wstring& dll) {
  HMODULE m = LoadLibraryW(dll.c_str());
  const DWORD error = GetLastError();
  std::printf("loaded=%d error=%lu\n", m != nullptr, static_cast<unsigned long>(error));
  return m == nullptr ? 0 : 98;
}

std::vector<unsigned char> from_hex(const std::wstring& hex) {
  std::vector<unsigned char> out;
  auto digit = [](wchar_t c) { return c <= L'9' ? c - L'0' : c - L'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  return out;
}

// The kit's settings for launch-kit's child, copied by the creation routine
// while the kit creates it, as a runner does.
std::vector<unsigned char> g_kit_settings;

BOOL WINAPI create_with_kit_settings(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process,
                                     LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags, LPVOID environment,
                                     LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION pi) {
  if (!CreateProcessW(application, command_line, process, thread, inherit, flags, environment, directory, startup, pi))
    return FALSE;
  GUID guid;
  std::memcpy(&guid, kit::KIT_SETTINGS_GUID.data(), sizeof guid);
  if (g_kit_settings.empty() || DetourCopyPayloadToProcess(pi->hProcess, guid, g_kit_settings.data(),
                                                           static_cast<DWORD>(g_kit_settings.size())))
    return TRUE;
  return kit::abandon_child(pi, GetLastError());
}

// The runner's part, for payloads that quarn_run never writes (missing
// channel, malformed bytes, kit settings of a test's own): the child's exit
// code is the probe's.
int launch(const std::wstring& dll, const std::wstring& hex, const std::wstring& kit_hex,
           const std::vector<std::wstring>& args) {
  g_kit_settings = from_hex(kit_hex);
  const std::vector<unsigned char> payload = from_hex(hex == L"-" ? L"" : hex);
  std::string dll8(dll.begin(), dll.end());
  std::wstring line = quote(args[0]);
  for (std::size_t i = 1; i < args.size(); ++i) line += L" " + quote(args[i]);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!DetourCreateProcessWithDllExW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                                     &si, &pi, dll8.c_str(), create_with_kit_settings)) {
    std::printf("error=%lu\n", static_cast<unsigned long>(GetLastError()));
    return 91;
  }
  if (!payload.empty() &&
      !DetourCopyPayloadToProcess(pi.hProcess, quarn::payload_guid(), payload.data(), static_cast<DWORD>(payload.size()))) {
    TerminateProcess(pi.hProcess, 1);
    return 92;
  }
  ResumeThread(pi.hThread);
  return wait_child(pi);
}

// Working set, and committed private and image bytes found by walking the
// address space (Wine reports no private usage in the process counters).
int memory(const std::wstring& file) {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 90;
  unsigned long long committed_private = 0, committed_image = 0;
  MEMORY_BASIC_INFORMATION info;
  for (BYTE* p = nullptr; VirtualQuery(p, &info, sizeof info) == sizeof info;
       p = static_cast<BYTE*>(info.BaseAddress) + info.RegionSize) {
    if (info.State != MEM_COMMIT) continue;
    if (info.Type == MEM_PRIVATE) committed_private += info.RegionSize;
    if (info.Type == MEM_IMAGE) committed_image += info.RegionSize;
  }
  return write_file(file, std::to_string(counters.WorkingSetSize) + " " + std::to_string(committed_private) + " " +
                              std::to_string(committed_image) + "\n")
             ? 0
             : 90;
}

// The channel path from the payload (u64 length, UTF-16LE units).
std::wstring channel_path() {
  DWORD size = 0;
  const auto* payload = static_cast<const unsigned char*>(DetourFindPayloadEx(quarn::payload_guid(), &size));
  if (payload == nullptr || size < 8) return {};
  unsigned long long length = 0;
  std::memcpy(&length, payload, 8);
  return std::wstring(reinterpret_cast<const wchar_t*>(payload + 8), length / 2);
}

// Mapped here only to take one slot the way an append does before it is
// stopped.
int claim_slot() {
  const std::wstring path = channel_path();
  if (path.empty()) return 90;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 7, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 91;
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 4096) : nullptr;
  if (view == nullptr) return 92;
  InterlockedIncrement64(static_cast<volatile LONG64*>(view));
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  CloseHandle(file);
  return 0;
}

// The tracing DLL's windows of the channel in this process: the views whose
// first page shows the file's bytes from `offset` (0: the header's window;
// 0x20000000: the one holding the data area's start). The bytes are compared
// with a view of this process's own of the same place, which is left out.
struct DllWindow {
  unsigned char* at = nullptr;
  unsigned long long size = 0;
};
DllWindow channel_window(unsigned long long offset) {
  HANDLE file = CreateFileW(channel_path().c_str(), GENERIC_READ, 7, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  CloseHandle(file);
  if (mapping == nullptr) return {};
  const auto* own = static_cast<const unsigned char*>(
      MapViewOfFile(mapping, FILE_MAP_READ, DWORD(offset >> 32), DWORD(offset), 4096));
  CloseHandle(mapping);
  if (own == nullptr) return {};
  DllWindow found;
  MEMORY_BASIC_INFORMATION m;
  for (unsigned char* p = nullptr; found.at == nullptr && VirtualQuery(p, &m, sizeof m) == sizeof m;
       p = static_cast<unsigned char*>(m.BaseAddress) + m.RegionSize) {
    if (m.Type != MEM_MAPPED || m.BaseAddress != m.AllocationBase || p == own) continue;
    if (!(m.Protect & (PAGE_READWRITE | PAGE_READONLY)) || m.RegionSize < 4096) continue;
    if (std::memcmp(p, own, 4096) != 0) continue;
    found.at = p;
    MEMORY_BASIC_INFORMATION part;
    for (unsigned char* q = p; VirtualQuery(q, &part, sizeof part) == sizeof part && part.AllocationBase == m.AllocationBase;
         q += part.RegionSize)
      found.size += part.RegionSize;
  }
  UnmapViewOfFile(own);
  return found;
}

// Makes part of the DLL's windows of the channel read-only under it, as a
// mapping whose pages cannot be written (an in-page error, a full disk) would
// be, then makes one record of each kind: a name from the caller's buffer and
// a handle's path. "data": the window of the data area's start, where this
// process's next records go; "index": the index entries from the next slot on
// to the end of the header's window (the header's page stays writable: its
// counters are where the flag lives). The program must run on.
int spoil_view(const std::wstring& part, const std::wstring& dir) {
  const unsigned long long page = 4096;
  const DllWindow head = channel_window(0);
  if (head.at == nullptr) return 90;
  unsigned char* from = nullptr;
  unsigned long long length = 0;
  if (part == L"index") {
    // Slots on the header's page are left; take them up first.
    const auto next_slot = [&] { return static_cast<unsigned long long>(*reinterpret_cast<volatile long long*>(head.at)); };
    while (16 + 8 * next_slot() < page + 64) mark(dir, L"filler");
    const unsigned long long first = (16 + 8 * next_slot()) & ~(page - 1);
    from = head.at + first;
    length = head.size - first;
  } else {
    const DllWindow data = channel_window(0x20000000ull);
    if (data.at == nullptr) return 90;
    from = data.at;
    length = data.size;
  }
  DWORD old = 0;
  if (!VirtualProtect(from, length, PAGE_READONLY, &old)) return 91;
  mark(dir, L"after");
  if (HANDLE d = nt_open(L"\\??\\" + dir, FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT)) {
    IO_STATUS_BLOCK io;
    BYTE buffer[4096];
    NtQueryDirectoryFile(d, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer, 1 /*FileDirectoryInformation*/,
                         FALSE, nullptr, TRUE);
    CloseHandle(d);
  }
  return 0;
}

// FindFirstFileW/FindNextFileW over DIR: the listing a program makes.
int list(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  HANDLE f = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (f == INVALID_HANDLE_VALUE) return 90;
  int entries = 0;
  do ++entries;
  while (FindNextFileW(f, &found));
  FindClose(f);
  return entries >= 2 ? 0 : 91;  // . and .. at least
}

// One line per function: "name module patched|plain", or "name absent".
// kernelbase is looked at first, where the process functions live.
int entries(const std::wstring& file) {
  const char* names[] = {"CreateProcessW",        "CreateProcessA",           "CreateProcessAsUserW",
                         "CreateProcessAsUserA",  "NtCreateUserProcess",      "NtCreateProcessEx",
                         "NtCreateProcess",       "NtTerminateProcess",       "NtCreateFile",
                         "NtOpenFile",
                         "NtSetInformationFile",  "NtDeleteFile",
                         "NtFsControlFile",       "NtQueryAttributesFile",    "NtQueryFullAttributesFile",
                         "NtOpenSymbolicLinkObject", "NtQueryInformationByName", "NtQueryDirectoryFile",
                         "NtQueryDirectoryFileEx"};
  const wchar_t* modules[] = {L"kernelbase.dll", L"ntdll.dll"};
  std::string text;
  for (const char* name : names) {
    text += name;
    const unsigned char* code = nullptr;
    for (const wchar_t* module : modules) {
      HMODULE m = GetModuleHandleW(module);
      code = m ? reinterpret_cast<const unsigned char*>(GetProcAddress(m, name)) : nullptr;
      if (code != nullptr) {
        text += module == modules[0] ? " kernelbase" : " ntdll";
        break;
      }
    }
    text += code == nullptr ? " absent\n" : (code[0] == 0xE9 ? " patched\n" : " plain\n");
  }
  return write_file(file, text) ? 0 : 90;
}

// Starts the probe with `args` as a child and leaves without waiting for it;
// suspended, the child is never resumed.
int detach(const std::vector<std::wstring>& args, bool suspended, int code) {
  PROCESS_INFORMATION pi = {};
  if (!start(probe_command(args), suspended ? CREATE_SUSPENDED : 0, pi)) return 91;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

// Creates `file` (so that whoever waits for it knows the probe runs) and
// then never ends by itself.
int hang(const std::wstring& file) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 90;
  CloseHandle(h);
  Sleep(INFINITE);
  return 0;
}

// What a successful creation leaves in the thread's last error and last
// status, written to FILE; the last error is set to another value first.
int creation_error(const std::wstring& file, const std::wstring& program) {
  std::wstring line = quote(program) + L" exit 0";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  SetLastError(1234);
  const BOOL created = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  const DWORD error = GetLastError();
  const NTSTATUS status = RtlGetLastNtStatus();
  if (!created) return 91;
  char text[64];
  std::snprintf(text, sizeof text, "error=%lu status=%08lx\n", static_cast<unsigned long>(error),
                static_cast<unsigned long>(status));
  if (wait_child(pi) != 0) return 92;
  return write_file(file, text) ? 0 : 90;
}

// Each argument as a line on standard output.
int print_lines(const std::vector<std::wstring>& lines) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  for (const auto& l : lines) {
    std::string text(l.begin(), l.end());
    text += "\n";
    DWORD n = 0;
    if (!WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &n, nullptr)) return 90;
  }
  return 0;
}

// One link of a chain of processes, of whatever bitness each PROGRAM is.
int chain(const std::wstring& dir, int step, const std::vector<std::wstring>& programs) {
  if (report(dir + L"\\marker-" + std::to_wstring(step)) != 0) return 90;
  if (programs.empty()) return 0;
  std::wstring program = programs[0];
  const std::wstring SUSPENDED = L"suspended:";
  const bool suspended = program.rfind(SUSPENDED, 0) == 0;
  if (suspended) program = program.substr(SUSPENDED.size());
  std::wstring line = quote(program) + L" chain " + quote(dir) + L" " + std::to_wstring(step + 1);
  for (std::size_t i = 1; i < programs.size(); ++i) line += L" " + quote(programs[i]);
  PROCESS_INFORMATION pi = {};
  if (!start(line, suspended ? CREATE_SUSPENDED : 0, pi)) {
    std::printf("error=%lu\n", static_cast<unsigned long>(GetLastError()));
    return 91;
  }
  if (suspended) {
    Sleep(300);
    const std::wstring next = dir + L"\\marker-" + std::to_wstring(step + 1);
    const bool ran_early = GetFileAttributesW(next.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (ResumeThread(pi.hThread) != 1) return 96;
    const int code = wait_child(pi);
    return ran_early ? 94 : code;
  }
  return wait_child(pi);
}

// The same child N times in a row, each waited for: the start-up cost of a
// child of PROGRAM's bitness.
// With a FILE (timed-repeat), each child's time from before its creation to
// the end of the wait for it, in microseconds, one line per child: timed
// here, so that what the runner does before and after the tree is left out.
int repeat(int n, const std::vector<std::wstring>& command, const std::wstring& times_file = {}) {
  std::wstring line = quote(command[0]);
  for (std::size_t i = 1; i < command.size(); ++i) line += L" " + quote(command[i]);
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  std::string times;
  for (int i = 0; i < n; ++i) {
    LARGE_INTEGER before, after;
    QueryPerformanceCounter(&before);
    PROCESS_INFORMATION pi = {};
    if (!start(line, 0, pi)) return 91;
    if (const int code = wait_child(pi); code != 0) return code;
    QueryPerformanceCounter(&after);
    times += std::to_string((after.QuadPart - before.QuadPart) * 1000000 / frequency.QuadPart) + "\n";
  }
  if (!times_file.empty() && !write_file(times_file, times)) return 90;
  return 0;
}

int dispatch(const std::wstring& cmd, const std::vector<std::wstring>& rest);

// N copies of PROGRAM ARGS at once, all started before any is waited for;
// the first nonzero exit code, or 91 when one could not be started.
int parallel(int n, const std::vector<std::wstring>& command) {
  std::wstring line = quote(command[0]);
  for (std::size_t i = 1; i < command.size(); ++i) line += L" " + quote(command[i]);
  std::vector<PROCESS_INFORMATION> children;
  int worst = 0;
  for (int i = 0; i < n; ++i) {
    PROCESS_INFORMATION pi = {};
    if (start(line, 0, pi)) {
      children.push_back(pi);
    } else if (worst == 0) {
      worst = 91;
    }
  }
  for (auto& pi : children)
    if (const int code = wait_child(pi); worst == 0) worst = code;
  return worst;
}

int kit_settings(const std::wstring& file, const std::vector<std::wstring>& then) {
  GUID guid;
  std::memcpy(&guid, kit::KIT_SETTINGS_GUID.data(), sizeof guid);
  DWORD size = 0;
  const auto* data = static_cast<const unsigned char*>(DetourFindPayloadEx(guid, &size));
  std::string text;
  for (DWORD i = 0; i < size; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", data[i]);
    text += two;
  }
  if (!write_file(file, text)) return 90;
  return then.empty() ? 0 : dispatch(then[0], {then.begin() + 1, then.end()});
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  return dispatch(argv[1], std::vector<std::wstring>(argv + 2, argv + argc));
}

namespace {

int dispatch(const std::wstring& cmd, const std::vector<std::wstring>& rest) {
  auto need = [&](std::size_t n) { return rest.size() >= n; };
  if (cmd == L"detach" && need(1)) return detach(rest, false, 0);
  if (cmd == L"orphan-suspended" && need(1)) return detach({L"exit", L"0"}, true, _wtoi(rest[0].c_str()));
  if (cmd == L"hang" && need(1)) return hang(rest[0]);
  if (cmd == L"print") return print_lines(rest);
  if (cmd == L"kit-settings" && need(1)) return kit_settings(rest[0], {rest.begin() + 1, rest.end()});
  if (cmd == L"after" && need(2)) {
    Sleep(static_cast<DWORD>(_wtoi(rest[0].c_str())));
    return dispatch(rest[1], {rest.begin() + 2, rest.end()});
  }
  if (cmd == L"nt-ops" && need(1)) return nt_ops(rest[0]);
  if (cmd == L"open") {
    for (const auto& p : rest) {
      // In a 32-bit process: the rest on this thread without the system
      // folder's redirection.
      if (p == L"--no-redirection") {
        PVOID old = nullptr;
        Wow64DisableWow64FsRedirection(&old);
        continue;
      }
      HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    return 0;
  }
  if (cmd == L"report" && need(1)) return report(rest[0]);
  if (cmd == L"spawn-w" && need(1)) return spawn_w(rest);
  if (cmd == L"spawn-a-suspended" && need(2)) return spawn_a_suspended(rest[0], {rest.begin() + 1, rest.end()});
  if (cmd == L"spawn-as-user" && need(2)) return spawn_as_user(rest[0], {rest.begin() + 1, rest.end()});
  if (cmd == L"nested" && need(2)) return nested(rest[0], rest[1]);
  if (cmd == L"nt-create" && need(2)) return nt_create(rest[0], rest[1]);
  if (cmd == L"threads" && need(4)) return threads(_wtoi(rest[0].c_str()), _wtoi(rest[1].c_str()), rest[2], rest[3]);
  if (cmd == L"load" && need(4)) return load(_wtoi(rest[0].c_str()), rest[1], rest[2], rest[3]);
  if (cmd == L"loadlibrary" && need(1)) return load_library(rest[0]);
  if (cmd == L"launch" && need(3)) return launch(rest[0], rest[1], L"", {rest.begin() + 2, rest.end()});
  if (cmd == L"launch-kit" && need(4)) return launch(rest[0], rest[1], rest[2], {rest.begin() + 3, rest.end()});
  if (cmd == L"memory" && need(1)) return memory(rest[0]);
  if (cmd == L"claim-slot") return claim_slot();
  if (cmd == L"spoil-view" && need(2)) return spoil_view(rest[0], rest[1]);
  if (cmd == L"list" && need(1)) return list(rest[0]);
  if (cmd == L"entries" && need(1)) return entries(rest[0]);
  if (cmd == L"chain" && need(2)) return chain(rest[0], _wtoi(rest[1].c_str()), {rest.begin() + 2, rest.end()});
  if (cmd == L"repeat" && need(2)) return repeat(_wtoi(rest[0].c_str()), {rest.begin() + 1, rest.end()});
  if (cmd == L"timed-repeat" && need(3))
    return repeat(_wtoi(rest[0].c_str()), {rest.begin() + 2, rest.end()}, rest[1]);
  if (cmd == L"parallel" && need(2)) return parallel(_wtoi(rest[0].c_str()), {rest.begin() + 1, rest.end()});
  if (cmd == L"creation-error" && need(2)) return creation_error(rest[0], rest[1]);
  if (cmd == L"exit" && need(1)) return _wtoi(rest[0].c_str());
  return 2;
}

}  // namespace
