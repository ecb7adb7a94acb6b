#include "create_process.h"

#include <cstddef>

#include "client_state.h"
#include "create_process_guard.h"
#include "image_attribute.h"
#include "kit/kit.h"
#include "payload.h"

extern "C" __declspec(dllimport) LONG NTAPI NtCreateUserProcess(PHANDLE, PHANDLE, ACCESS_MASK, ACCESS_MASK,
                                                                PVOID, PVOID, ULONG, ULONG, PVOID, PVOID,
                                                                PVOID);

namespace quarn::client {

void* replaced_CreateProcessW = reinterpret_cast<void*>(&::CreateProcessW);
void* replaced_CreateProcessA = reinterpret_cast<void*>(&::CreateProcessA);
void* replaced_NtCreateUserProcess = reinterpret_cast<void*>(&::NtCreateUserProcess);

namespace {

// The slot is read at the moment of each call: the kit rewrites it at commit.
auto real_CreateProcessW() { return reinterpret_cast<decltype(&::CreateProcessW)>(replaced_CreateProcessW); }
auto real_CreateProcessA() { return reinterpret_cast<decltype(&::CreateProcessA)>(replaced_CreateProcessA); }
auto real_NtCreateUserProcess() { return reinterpret_cast<NtCreateUserProcessFn>(replaced_NtCreateUserProcess); }

const GUID& payload_guid() {
  static_assert(sizeof(GUID) == 16);
  return *reinterpret_cast<const GUID*>(PAYLOAD_GUID.data());
}

// After the child exists (suspended) and before the kit gives it the DLL: the
// child gets this process's own payload, byte for byte, so that the whole
// tree writes to one channel and hands on one DLL path. A child that cannot
// carry the payload would run untraced, so it is not let run at all.
BOOL hand_on_payload(LPPROCESS_INFORMATION process_information) {
  const ClientState& state = client_state();
  if (DetourCopyPayloadToProcess(process_information->hProcess, payload_guid(), state.payload.data(),
                                 static_cast<DWORD>(state.payload.size())))
    return TRUE;
  const DWORD error = GetLastError();
  TerminateProcess(process_information->hProcess, 0xFFFFFFFF);
  CloseHandle(process_information->hThread);
  CloseHandle(process_information->hProcess);
  // The caller must not see (and close again) handles that are already gone.
  process_information->hProcess = nullptr;
  process_information->hThread = nullptr;
  SetLastError(error);
  return FALSE;
}

BOOL WINAPI create_process_callback_w(LPCWSTR application_name, LPWSTR command_line,
                                      LPSECURITY_ATTRIBUTES process_attributes,
                                      LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                                      DWORD creation_flags, LPVOID environment, LPCWSTR current_directory,
                                      LPSTARTUPINFOW startup_info, LPPROCESS_INFORMATION process_information) {
  if (!real_CreateProcessW()(application_name, command_line, process_attributes, thread_attributes,
                             inherit_handles, creation_flags | CREATE_SUSPENDED, environment,
                             current_directory, startup_info, process_information))
    return FALSE;
  return hand_on_payload(process_information);
}

BOOL WINAPI create_process_callback_a(LPCSTR application_name, LPSTR command_line,
                                      LPSECURITY_ATTRIBUTES process_attributes,
                                      LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                                      DWORD creation_flags, LPVOID environment, LPCSTR current_directory,
                                      LPSTARTUPINFOA startup_info, LPPROCESS_INFORMATION process_information) {
  if (!real_CreateProcessA()(application_name, command_line, process_attributes, thread_attributes,
                             inherit_handles, creation_flags | CREATE_SUSPENDED, environment,
                             current_directory, startup_info, process_information))
    return FALSE;
  return hand_on_payload(process_information);
}

LPCSTR child_dll_name() { return reinterpret_cast<LPCSTR>(client_state().dll_path.data()); }

}  // namespace

BOOL WINAPI hook_CreateProcessW(LPCWSTR application_name, LPWSTR command_line,
                                LPSECURITY_ATTRIBUTES process_attributes,
                                LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                                DWORD creation_flags, LPVOID environment, LPCWSTR current_directory,
                                LPSTARTUPINFOW startup_info, LPPROCESS_INFORMATION process_information) {
  if (create_process_guard_active())
    return real_CreateProcessW()(application_name, command_line, process_attributes, thread_attributes,
                                 inherit_handles, creation_flags, environment, current_directory,
                                 startup_info, process_information);
  create_process_guard_set(true);
  const BOOL created = DetourCreateProcessWithDllExW(
      application_name, command_line, process_attributes, thread_attributes, inherit_handles, creation_flags,
      environment, current_directory, startup_info, process_information, child_dll_name(),
      create_process_callback_w);
  create_process_guard_set(false);
  return created;
}

BOOL WINAPI hook_CreateProcessA(LPCSTR application_name, LPSTR command_line,
                                LPSECURITY_ATTRIBUTES process_attributes,
                                LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                                DWORD creation_flags, LPVOID environment, LPCSTR current_directory,
                                LPSTARTUPINFOA startup_info, LPPROCESS_INFORMATION process_information) {
  if (create_process_guard_active())
    return real_CreateProcessA()(application_name, command_line, process_attributes, thread_attributes,
                                 inherit_handles, creation_flags, environment, current_directory,
                                 startup_info, process_information);
  create_process_guard_set(true);
  const BOOL created = DetourCreateProcessWithDllExA(
      application_name, command_line, process_attributes, thread_attributes, inherit_handles, creation_flags,
      environment, current_directory, startup_info, process_information, child_dll_name(),
      create_process_callback_a);
  create_process_guard_set(false);
  return created;
}

LONG NTAPI hook_NtCreateUserProcess(PHANDLE process_handle, PHANDLE thread_handle,
                                    ACCESS_MASK process_access, ACCESS_MASK thread_access,
                                    PVOID process_attributes, PVOID thread_attributes, ULONG process_flags,
                                    ULONG thread_flags, PVOID process_parameters, PVOID create_info,
                                    PVOID attribute_list) {
  // Written before the process exists, whether or not its creation succeeds:
  // a record stands for the attempt.
  if (const auto image = find_image_name(static_cast<const std::byte*>(attribute_list)))
    client_state().writer.append_record(AccessMode::Read, reinterpret_cast<const char16_t*>(image->bytes),
                                        image->size / 2);
  return real_NtCreateUserProcess()(process_handle, thread_handle, process_access, thread_access,
                                    process_attributes, thread_attributes, process_flags, thread_flags,
                                    process_parameters, create_info, attribute_list);
}

}  // namespace quarn::client
