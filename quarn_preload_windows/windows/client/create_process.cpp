#include "windows/client/create_process.h"

#include <cstddef>
#include <optional>

#include "kit/kit.h"
#include "kit/phase_times.h"
#include "quarn_shared/ipc/payload_guid.h"
#include "windows/client/client_state.h"
#include "windows/client/child_creation.h"
#include "windows/client/create_process_guard.h"
#include "windows/client/image_attribute.h"
#include "windows/client/process_entry.h"
#include "windows/convert/name_record.h"
#include "windows/convert/object_access.h"
#include "windows/winapi_utils/guarded_read.h"
#include "quarn_shared/windows/last_error.h"
#include "windows/winapi_utils/own_work.h"

namespace quarn {

QUARN_PROCESS_HOOKS(QUARN_DEFINE_HOOK_SLOT)

namespace {

// One create-process call of a hook: the thread's guard points at its
// CreateCall, and the kit hands it to the creation routine. After the system's creation succeeds the kit still works on the
// child (memory of its own there, maybe a helper process), which leaves its
// own last error and status; the caller must see those of the creation, as
// the unhooked function leaves them.
struct HookCall : CreateCall {
  std::optional<LastError> created;
};

// PS_ATTRIBUTE_LIST in the system's own types (no header of ours declares
// it): the attribute walk reads it with the layout of this process's width.
struct PsAttribute {
  ULONG_PTR Attribute;
  SIZE_T Size;
  PVOID ValuePtr;
  PSIZE_T ReturnLength;
};
struct PsAttributeList {
  SIZE_T TotalLength;
  PsAttribute Attributes[1];
};
static_assert(offsetof(PsAttributeList, Attributes) == NATIVE_NT_LAYOUT.attribute_list_header);
static_assert(sizeof(PsAttribute) == NATIVE_NT_LAYOUT.attribute_size);
static_assert(offsetof(PsAttribute, Attribute) == NATIVE_NT_LAYOUT.attribute_kind);
static_assert(offsetof(PsAttribute, Size) == NATIVE_NT_LAYOUT.attribute_value_size);
static_assert(offsetof(PsAttribute, ValuePtr) == NATIVE_NT_LAYOUT.attribute_value);

// After the child exists (suspended) and before the kit gives it the DLL: the
// child gets this process's own payload, byte for byte, so that the whole
// tree writes to one channel and hands on one DLL path. A child that cannot
// carry the payload would run untraced, so it is not let run at all.
// The process table's payload goes along where there is one; a child that
// cannot carry it runs traced all the same, and the table's reader counts its
// records as without an owner.
// The child also gets this process's mapping of the channel, duplicated into
// it, so that it maps its windows without opening the file again (four calls,
// 0.15 to 0.2 ms of its start under Wine, for one here). Where that cannot be
// done the child opens the file by its path, as the task's root does.
void hand_on_channel_mapping(LPPROCESS_INFORMATION info) {
  const ChannelWindows* windows = g_client_state.writer.windows;
  if (windows == nullptr) return;
  HANDLE remote = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), static_cast<HANDLE>(windows->mapper_context()), info->hProcess, &remote,
                       0, FALSE, DUPLICATE_SAME_ACCESS))
    return;
  const auto bytes = encode_channel_handle_payload(
      {static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(remote)), windows->file_size()});
  if (!DetourCopyPayloadToProcess(info->hProcess, channel_handle_guid(), bytes.data(), DWORD(bytes.size())))
    DuplicateHandle(info->hProcess, remote, nullptr, nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE);
}

BOOL hand_on_payload(LPPROCESS_INFORMATION info) {
  const ClientState& state = g_client_state;
  if (!DetourCopyPayloadToProcess(info->hProcess, payload_guid(), state.payload.data(),
                                  static_cast<DWORD>(state.payload.size())))
    return kit::abandon_child(info, GetLastError());
  hand_on_channel_mapping(info);
  const std::span<const std::byte> table = client::process_table_payload();
  if (!table.empty())
    DetourCopyPayloadToProcess(info->hProcess, process_table_guid(), table.data(), static_cast<DWORD>(table.size()));
  return TRUE;
}

// What differs between the two character widths of process creation.
template <class Char>
struct Width;
template <>
struct Width<wchar_t> {
  using StartupInfo = LPSTARTUPINFOW;
  static BOOL create(auto... args) { return replaced_CreateProcessW(args...); }
  static BOOL create_as_user(HANDLE token, auto... args) { return replaced_CreateProcessAsUserW(token, args...); }
};
template <>
struct Width<char> {
  using StartupInfo = LPSTARTUPINFOA;
  static BOOL create(auto... args) { return replaced_CreateProcessA(args...); }
  static BOOL create_as_user(HANDLE token, auto... args) { return replaced_CreateProcessAsUserA(token, args...); }
};

// The function the caller called, with its own token for the AsUser forms.
template <class Char>
BOOL create_as_called(const CreateCall& call, auto... args) {
  if (call.as_user) return Width<Char>::create_as_user(static_cast<HANDLE>(call.token), args...);
  return Width<Char>::create(args...);
}

// The kit calls this in place of CreateProcessW/A; it creates the child with
// the function that the caller called, which its context (the hook's call)
// says.
template <class Char>
BOOL create_process_callback(const Char* lpApplicationName, Char* lpCommandLine,
                             LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                             BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                             const Char* lpCurrentDirectory, typename Width<Char>::StartupInfo lpStartupInfo,
                             LPPROCESS_INFORMATION lpProcessInformation, void* context) {
  HookCall& call = *static_cast<HookCall*>(context);
  call.step = CreationStep::Creating;
  BOOL created = FALSE;
  {
    kit::phase::Scope timed("hook-create");
    created = create_as_called<Char>(call, lpApplicationName, lpCommandLine, lpProcessAttributes, lpThreadAttributes,
                                     bInheritHandles, dwCreationFlags | CREATE_SUSPENDED, lpEnvironment,
                                     lpCurrentDirectory, lpStartupInfo, lpProcessInformation);
  }
  // From here to the end of the hook the kit works for the tracer (own_work.h).
  call.step = CreationStep::Placing;
  if (created) call.created = LastError::now();
  own_work_begin();
  if (!created) return FALSE;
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
BOOL create_process_hook(HookCall& call, const Char* lpApplicationName, Char* lpCommandLine,
                         LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                         BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                         const Char* lpCurrentDirectory, typename Width<Char>::StartupInfo lpStartupInfo,
                         LPPROCESS_INFORMATION lpProcessInformation) {
  if (client::create_process_guard_current() != nullptr)
    return create_as_called<Char>(call, lpApplicationName, lpCommandLine, lpProcessAttributes, lpThreadAttributes,
                                  bInheritHandles, dwCreationFlags, lpEnvironment, lpCurrentDirectory,
                                  lpStartupInfo, lpProcessInformation);
  client::create_process_guard_set(&call);
  BOOL created = FALSE;
  {
    kit::phase::Scope timed("hook-total");
    created = kit::create_process_with_dll(lpApplicationName, lpCommandLine, lpProcessAttributes, lpThreadAttributes,
                                           bInheritHandles, dwCreationFlags, lpEnvironment, lpCurrentDirectory,
                                           lpStartupInfo, lpProcessInformation, child_dll_name(),
                                           &create_process_callback<Char>, &call);
  }
  if (call.step == CreationStep::Placing) own_work_end();
  client::create_process_guard_set(nullptr);
  if (created && call.created) call.created->restore();
  return created;
}

HookCall plain_call() { return HookCall{}; }
HookCall as_user_call(HANDLE token) {
  HookCall call;
  call.token = token;
  call.as_user = true;
  return call;
}

// A process that the system made and that no one gave the DLL: the channel
// says records are missing. Only successes count; a refused creation starts
// nothing. The child that the kit goes on to give the DLL: the kit learns
// where it starts from the image information the creation filled in, which
// spares it asking the child's thread (a call to the system).
void note_creation(LONG status, PHANDLE process, PVOID attributes) {
  if (status < 0) return;
  CreateCall* call = client::create_process_guard_current();
  if (creation_runs_untraced(call)) {
    g_client_state.writer.set_overflow();
    return;
  }
  if (call->step != CreationStep::Creating) return;
  HANDLE created = nullptr;
  if (!guarded_read(&created, process, sizeof created)) return;
  if (const auto start = find_image_start(static_cast<const std::byte*>(attributes), guarded_read))
    kit::note_child_start(created, start->entry, start->machine);
}

}  // namespace

BOOL WINAPI detour_CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                  LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                  LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                  DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                                  LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
  HookCall call = plain_call();
  return create_process_hook<wchar_t>(call, lpApplicationName, lpCommandLine, lpProcessAttributes,
                                      lpThreadAttributes, bInheritHandles, dwCreationFlags, lpEnvironment,
                                      lpCurrentDirectory, lpStartupInfo, lpProcessInformation);
}

BOOL WINAPI detour_CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                                  LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                  LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                  DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                                  LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
  HookCall call = plain_call();
  return create_process_hook<char>(call, lpApplicationName, lpCommandLine, lpProcessAttributes, lpThreadAttributes,
                                   bInheritHandles, dwCreationFlags, lpEnvironment, lpCurrentDirectory,
                                   lpStartupInfo, lpProcessInformation);
}

BOOL WINAPI detour_CreateProcessAsUserW(HANDLE hToken, LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                        LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                        LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                        DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                                        LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
  HookCall call = as_user_call(hToken);
  return create_process_hook<wchar_t>(call, lpApplicationName, lpCommandLine, lpProcessAttributes,
                                      lpThreadAttributes, bInheritHandles, dwCreationFlags, lpEnvironment,
                                      lpCurrentDirectory, lpStartupInfo, lpProcessInformation);
}

BOOL WINAPI detour_CreateProcessAsUserA(HANDLE hToken, LPCSTR lpApplicationName, LPSTR lpCommandLine,
                                        LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                        LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                        DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                                        LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
  HookCall call = as_user_call(hToken);
  return create_process_hook<char>(call, lpApplicationName, lpCommandLine, lpProcessAttributes, lpThreadAttributes,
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
  // unreadable name leaves its slot unpublished instead of faulting here. The
  // kit's own helper process is the tracer's, not an attempt of the task's.
  if (!own_work_on_this_thread()) {
    if (const auto image = find_image_name(static_cast<const std::byte*>(AttributeList), guarded_read)) {
      const auto* units = reinterpret_cast<const char16_t*>(image->bytes);
      if (!record_redirected_name(g_client_state.writer, AccessMode::Read, units, image->size / 2, false))
        append_units<GuardedUnits>(g_client_state.writer, AccessMode::Read, units, image->size / 2);
    }
  }
  const LONG status = replaced_NtCreateUserProcess(ProcessHandle, ThreadHandle, ProcessDesiredAccess,
                                                   ThreadDesiredAccess, ProcessObjectAttributes, ThreadObjectAttributes,
                                                   ProcessFlags, ThreadFlags, ProcessParameters, CreateInfo,
                                                   AttributeList);
  note_creation(status, ProcessHandle, AttributeList);
  return status;
}

// A process made from a section (the old creation path, or a fork) cannot be
// given the DLL before it runs: every one that is made is untraced.
LONG NTAPI detour_NtCreateProcessEx(PHANDLE ProcessHandle, ACCESS_MASK DesiredAccess, PVOID ObjectAttributes,
                                    HANDLE ParentProcess, ULONG Flags, HANDLE SectionHandle, HANDLE DebugPort,
                                    HANDLE TokenHandle, ULONG Reserved) {
  const LONG status = replaced_NtCreateProcessEx(ProcessHandle, DesiredAccess, ObjectAttributes, ParentProcess, Flags,
                                                 SectionHandle, DebugPort, TokenHandle, Reserved);
  if (status >= 0) g_client_state.writer.set_overflow();
  return status;
}

LONG NTAPI detour_NtCreateProcess(PHANDLE ProcessHandle, ACCESS_MASK DesiredAccess, PVOID ObjectAttributes,
                                  HANDLE ParentProcess, BOOLEAN InheritObjectTable, HANDLE SectionHandle,
                                  HANDLE DebugPort, HANDLE ExceptionPort) {
  const LONG status = replaced_NtCreateProcess(ProcessHandle, DesiredAccess, ObjectAttributes, ParentProcess,
                                               InheritObjectTable, SectionHandle, DebugPort, ExceptionPort);
  if (status >= 0) g_client_state.writer.set_overflow();
  return status;
}

}  // namespace quarn
