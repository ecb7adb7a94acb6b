// The helper process: how a 32-bit process places a DLL and payloads into a
// 64-bit child. A 32-bit process cannot reach the child's PEB or image,
// which lie above 4 GB, so it starts the system's 64-bit rundll32 on ordinal
// 1 of the 64-bit DLL, which does the work with the 64-bit kit and reports
// through a section (kit_core/helper_request.h). The requester waits for it
// with a bound; a helper that fails, ends without a report or does not end
// fails the creation, so that no child ever runs untraced.
#include <cstring>
#include <string>

#include "internal.h"
#include "kit/ansi.h"
#include "kit/kit.h"
#include "kit/phase_times.h"
#include "kit_core/helper_request.h"
#include "near_block.h"

namespace kit::windows {
namespace {

using CreateProcessWFn = decltype(&CreateProcessW);

// kernelbase's CreateProcessW, through its trampoline when this process has
// hooked it: the helper is the kit's own process, not one of the task's.
CreateProcessWFn original_create_process() {
  auto fn = reinterpret_cast<CreateProcessWFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CreateProcessW")));
  if (fn == nullptr) return CreateProcessW;
  if (HookSlot* hooked = live_slot_of_target(reinterpret_cast<void*>(fn)))
    fn = reinterpret_cast<CreateProcessWFn>(reinterpret_cast<void*>(hooked->trampoline));
  return fn;
}

// The system's 64-bit rundll32 as a 32-bit process names it: System32 would
// be redirected to the 32-bit folder, Sysnative is not. Empty, with the
// thread's last error set, when the system's folder cannot be had.
std::wstring rundll32_64() {
  wchar_t windows[MAX_PATH];
  const UINT n = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  if (n == 0) return {};
  if (n >= MAX_PATH) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return {};
  }
  return std::wstring(windows, n) + L"\\Sysnative\\rundll32.exe";
}

// The error of a helper that ended without reporting one: its exit code
// where it has one to give (serve_helper ends with the error of the step
// that failed; a crash ends with its status), else ERROR_DLL_INIT_FAILED.
DWORD unreported_helper_error(HANDLE helper) {
  DWORD code = 0;
  if (!GetExitCodeProcess(helper, &code) || code == 0 || code == STILL_ACTIVE) return ERROR_DLL_INIT_FAILED;
  // An NTSTATUS (an exception, the fail-fast) as the Windows error it maps to.
  if ((code & 0xC0000000u) == 0xC0000000u) {
    const DWORD mapped = RtlNtStatusToDosError(NTSTATUS(code));
    return mapped != ERROR_MR_MID_NOT_FOUND ? mapped : ERROR_DLL_INIT_FAILED;
  }
  return code;
}

}  // namespace

DWORD run_helper(HANDLE child, std::string_view dll64, std::span<const std::uint8_t> payloads,
                 const KitSettings& settings) {
  phase::Scope timed("kit-helper");
  const std::vector<std::uint8_t> request = encode_helper_request(
      std::uint64_t(reinterpret_cast<std::uintptr_t>(child)), dll64, payloads, settings.helper_fault);
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, DWORD(request.size()), nullptr);
  if (section == nullptr) return GetLastError();
  auto* view = static_cast<std::uint8_t*>(MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  if (view == nullptr) {
    const DWORD err = GetLastError();
    CloseHandle(section);
    return err;
  }
  std::memcpy(view, request.data(), request.size());

  // The helper's DLL is the 64-bit one the child gets.
  const std::wstring rundll32 = rundll32_64();
  if (rundll32.empty()) {
    const DWORD err = GetLastError();
    UnmapViewOfFile(view);
    CloseHandle(section);
    return err;
  }
  std::wstring command = L"\"" + rundll32 + L"\" \"" + kit::widen_ansi(dll64) + L"\",#1 " +
                         kit::widen_ansi(helper_arguments({GetCurrentProcessId(),
                                                 std::uint64_t(reinterpret_cast<std::uintptr_t>(section))}));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  DWORD err = NO_ERROR;
  // The program named outright: no search along the path for it.
  if (!original_create_process()(rundll32.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &si, &pi)) {
    err = GetLastError();
  } else {
    CloseHandle(pi.hThread);
    const DWORD waited = WaitForSingleObject(pi.hProcess, placement_wait(settings));
    if (waited != WAIT_OBJECT_0) {
      err = waited == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError();
      // A helper that hangs may still be halfway through the child: it ends,
      // and the caller ends the child.
      TerminateProcess(pi.hProcess, 0xFFFFFFFF);
      WaitForSingleObject(pi.hProcess, 5000);
    } else {
      const DWORD result =
          InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(view + HELPER_RESULT_OFFSET), 0, 0);
      // Ended without a report: it died before or while doing the work.
      err = result == HELPER_PENDING ? unreported_helper_error(pi.hProcess) : result;
    }
    CloseHandle(pi.hProcess);
  }
  UnmapViewOfFile(view);
  CloseHandle(section);
  return err;
}

// In the helper: the request from the requester's section, the work, the
// report. Ends the process: rundll32 has nothing left to do.
[[noreturn]] void serve_helper(const HelperArguments& a) {
  DWORD err = NO_ERROR;
  HANDLE requester = OpenProcess(PROCESS_DUP_HANDLE, FALSE, a.requester_pid);
  HANDLE section = nullptr, child = nullptr;
  std::uint8_t* view = nullptr;
  if (requester == nullptr ||
      !DuplicateHandle(requester, reinterpret_cast<HANDLE>(std::uintptr_t(a.section_handle)), GetCurrentProcess(),
                       &section, 0, FALSE, DUPLICATE_SAME_ACCESS) ||
      (view = static_cast<std::uint8_t*>(MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0))) ==
          nullptr) {
    // Nowhere to report: the requester sees the helper end without a
    // result, and takes the exit code for the error.
    const DWORD failed = GetLastError();
    ExitProcess(failed != NO_ERROR ? failed : ERROR_DLL_INIT_FAILED);
  }
  MEMORY_BASIC_INFORMATION m{};
  const std::optional<HelperRequest> request =
      VirtualQuery(view, &m, sizeof m) == sizeof m ? decode_helper_request({view, m.RegionSize}) : std::nullopt;
  // The fault a test asked for through the runner's kit settings: a helper
  // that fails, that ends without reporting (its exit code is the error), or
  // that hangs.
  const HelperFault fault = request ? request->fault : HelperFault::none;
  if (fault == HelperFault::exit) ExitProcess(ERROR_PROCESS_ABORTED);
  if (fault == HelperFault::hang) Sleep(INFINITE);
  if (!request) {
    err = ERROR_INVALID_DATA;
  } else if (fault == HelperFault::fail) {
    err = ERROR_GEN_FAILURE;
  } else if (!DuplicateHandle(requester, reinterpret_cast<HANDLE>(std::uintptr_t(request->child_handle)),
                              GetCurrentProcess(), &child, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    err = GetLastError();
  } else if (request->dll.empty()) {
    err = ERROR_INVALID_PARAMETER;
  } else {
    const std::string dll(request->dll);
    err = add_dll_to_child(child, dll.c_str(), request->payloads, {Mode::x64, 0});
  }
  InterlockedExchange(reinterpret_cast<volatile LONG*>(view + HELPER_RESULT_OFFSET), LONG(err));
  ExitProcess(err);
}

bool is_helper_command_line() {
  // Only a process the kit did not create with a DLL can be a helper: every
  // process of a traced task has a restore record, so a task cannot make one
  // of its own processes pass for a helper and so run untraced.
  if (!helper_arguments_in(GetCommandLineA())) return false;
  DWORD size = 0;
  return find_payload(RESTORE_RECORD_GUID, &size) == nullptr;
}

}  // namespace kit::windows

bool kit::is_kit_helper_process() {
  // Fixed before the process's first instruction: asked on every thread
  // notification, worked out once.
  static volatile LONG cached = 0;  // 0 unknown, 1 no, 2 yes
  LONG v = cached;
  if (v == 0) {
    v = kit::windows::is_helper_command_line() ? 2 : 1;
    InterlockedExchange(&cached, v);
  }
  return v == 2;
}
