#include "windows/client/create_process.h"

#include <cstddef>

#include "kit/kit.h"
#include "kit/phase_times.h"
#include "quarn_shared/ipc/payload_guid.h"
#include "windows/client/client_state.h"
#include "windows/client/create_process_guard.h"
#include "windows/client/image_attribute.h"
#include "windows/convert/name_record.h"
#include "windows/winapi_utils/guarded_read.h"

// The import-table slots of the DLL's own imports (NtCreateUserProcess comes
// from the ntdll import library; no header declares it). Reading a slot gives
// the function in its system DLL, where taking the function's address in a
// static initialiser would give this module's own jump stub.
extern "C" {
extern void* __imp_CreateProcessW;
extern void* __imp_CreateProcessA;
extern void* __imp_NtCreateUserProcess;
}

namespace quarn {

CreateProcessWFn replaced_CreateProcessW = reinterpret_cast<CreateProcessWFn>(__imp_CreateProcessW);
CreateProcessAFn replaced_CreateProcessA = reinterpret_cast<CreateProcessAFn>(__imp_CreateProcessA);
NtCreateUserProcessFn replaced_NtCreateUserProcess = reinterpret_cast<NtCreateUserProcessFn>(__imp_NtCreateUserProcess);

namespace {

// After the child exists (suspended) and before the kit gives it the DLL: the
// child gets this process's own payload, byte for byte, so that the whole
// tree writes to one channel and hands on one DLL path. A child that cannot
// carry the payload would run untraced, so it is not let run at all.
BOOL hand_on_payload(LPPROCESS_INFORMATION info) {
  const ClientState& state = g_client_state;
  if (DetourCopyPayloadToProcess(info->hProcess, payload_guid(), state.payload.data(),
                                 static_cast<DWORD>(state.payload.size())))
    return TRUE;
  const DWORD error = GetLastError();
  TerminateProcess(info->hProcess, 0xFFFFFFFF);
  CloseHandle(info->hThread);
  CloseHandle(info->hProcess);
  // The caller must not see (and close again) handles that are already gone.
  info->hProcess = nullptr;
  info->hThread = nullptr;
  SetLastError(error);
  return FALSE;
}

// What differs between the two character widths of process creation.
template <class Char>
struct Width;
template <>
struct Width<wchar_t> {
  using StartupInfo = LPSTARTUPINFOW;
  static BOOL create(auto... args) { return replaced_CreateProcessW(args...); }
  static BOOL create_with_dll(auto... args) { return DetourCreateProcessWithDllExW(args...); }
};
template <>
struct Width<char> {
  using StartupInfo = LPSTARTUPINFOA;
  static BOOL create(auto... args) { return replaced_CreateProcessA(args...); }
  static BOOL create_with_dll(auto... args) { return DetourCreateProcessWithDllExA(args...); }
};

// The kit calls this in place of CreateProcessW/A.
template <class Char>
BOOL WINAPI create_process_callback(const Char* lpApplicationName, Char* lpCommandLine,
                                    LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                    DWORD dwCreationFlags, LPVOID lpEnvironment, const Char* lpCurrentDirectory,
                                    typename Width<Char>::StartupInfo lpStartupInfo,
                                    LPPROCESS_INFORMATION lpProcessInformation) {
  {
    kit::phase::Scope timed("hook-create");
    if (!Width<Char>::create(lpApplicationName, lpCommandLine, lpProcessAttributes, lpThreadAttributes,
                             bInheritHandles, dwCreationFlags | CREATE_SUSPENDED, lpEnvironment,
                             lpCurrentDirectory, lpStartupInfo, lpProcessInformation))
      return FALSE;
  }
  return hand_on_payload(lpProcessInformation);
}

// The DLL name for children: the payload's own zero-terminated dll_path. A
// dll_path without its zero byte (empty, say) would make the kit read past
// the payload; it gets a name no DLL has, so the kit fails the creation as it
// does for any unusable DLL path.
LPCSTR child_dll_name() {
  const auto dll = g_client_state.dll_path;
  if (!dll.empty() && dll.back() == std::byte{0}) return reinterpret_cast<LPCSTR>(dll.data());
  return "";
}

bool guarded_read(void* dst, const void* src, std::size_t bytes) { return quarn_guarded_copy(dst, src, bytes) == 0; }

// A nested call on this thread (the kit creating the child, or anything it
// calls) goes straight to the replaced function: one DLL and payload per child.
template <class Char>
BOOL create_process_hook(const Char* lpApplicationName, Char* lpCommandLine,
                         LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                         BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                         const Char* lpCurrentDirectory, typename Width<Char>::StartupInfo lpStartupInfo,
                         LPPROCESS_INFORMATION lpProcessInformation) {
  if (client::create_process_guard_active())
    return Width<Char>::create(lpApplicationName, lpCommandLine, lpProcessAttributes, lpThreadAttributes,
                               bInheritHandles, dwCreationFlags, lpEnvironment, lpCurrentDirectory, lpStartupInfo,
                               lpProcessInformation);
  client::create_process_guard_set(true);
  kit::phase::Scope timed("hook-total");
  const BOOL created = Width<Char>::create_with_dll(
      lpApplicationName, lpCommandLine, lpProcessAttributes, lpThreadAttributes, bInheritHandles, dwCreationFlags,
      lpEnvironment, lpCurrentDirectory, lpStartupInfo, lpProcessInformation, child_dll_name(),
      &create_process_callback<Char>);
  client::create_process_guard_set(false);
  return created;
}

}  // namespace

BOOL WINAPI detour_CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                  LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                  LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                  DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                                  LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
  return create_process_hook<wchar_t>(lpApplicationName, lpCommandLine, lpProcessAttributes, lpThreadAttributes,
                                      bInheritHandles, dwCreationFlags, lpEnvironment, lpCurrentDirectory,
                                      lpStartupInfo, lpProcessInformation);
}

BOOL WINAPI detour_CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                                  LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                  LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                  DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                                  LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
  return create_process_hook<char>(lpApplicationName, lpCommandLine, lpProcessAttributes, lpThreadAttributes,
                                   bInheritHandles, dwCreationFlags, lpEnvironment, lpCurrentDirectory,
                                   lpStartupInfo, lpProcessInformation);
}

LONG NTAPI detour_NtCreateUserProcess(PHANDLE ProcessHandle, PHANDLE ThreadHandle,
                                      ACCESS_MASK ProcessDesiredAccess, ACCESS_MASK ThreadDesiredAccess,
                                      PVOID ProcessObjectAttributes, PVOID ThreadObjectAttributes,
                                      ULONG ProcessFlags, ULONG ThreadFlags, PVOID ProcessParameters,
                                      PVOID CreateInfo, PVOID AttributeList) {
  // Written before the process exists, whether or not its creation succeeds:
  // a record stands for the attempt. The name's bytes are the caller's: an
  // unreadable name leaves its slot unpublished instead of faulting here.
  if (const auto image = find_image_name(static_cast<const std::byte*>(AttributeList), guarded_read)) {
    append_units<GuardedUnits>(g_client_state.writer, AccessMode::Read,
                               reinterpret_cast<const char16_t*>(image->bytes), image->size / 2);
  }
  return replaced_NtCreateUserProcess(ProcessHandle, ThreadHandle, ProcessDesiredAccess, ThreadDesiredAccess,
                                      ProcessObjectAttributes, ThreadObjectAttributes, ProcessFlags, ThreadFlags,
                                      ProcessParameters, CreateInfo, AttributeList);
}

}  // namespace quarn
