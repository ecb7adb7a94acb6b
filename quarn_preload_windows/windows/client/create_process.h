// Child propagation: the three process-creation hooks of the hook table and
// the slots through which they reach the functions they replace.
#pragma once

#include <windows.h>

namespace quarn::client {

// NTSTATUS NtCreateUserProcess(process and thread handle outputs, their
// desired accesses, their object attributes, process flags, thread flags,
// process parameters, create info, attribute list). Not in the SDK headers.
using NtCreateUserProcessFn = LONG(NTAPI*)(PHANDLE, PHANDLE, ACCESS_MASK, ACCESS_MASK, PVOID, PVOID,
                                           ULONG, ULONG, PVOID, PVOID, PVOID);

// Before installation each slot holds the DLL's own import of the function;
// the kit then turns it into the way to the replaced code.
extern void* replaced_CreateProcessW;
extern void* replaced_CreateProcessA;
extern void* replaced_NtCreateUserProcess;

BOOL WINAPI hook_CreateProcessW(LPCWSTR application_name, LPWSTR command_line,
                                LPSECURITY_ATTRIBUTES process_attributes,
                                LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                                DWORD creation_flags, LPVOID environment, LPCWSTR current_directory,
                                LPSTARTUPINFOW startup_info, LPPROCESS_INFORMATION process_information);
BOOL WINAPI hook_CreateProcessA(LPCSTR application_name, LPSTR command_line,
                                LPSECURITY_ATTRIBUTES process_attributes,
                                LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                                DWORD creation_flags, LPVOID environment, LPCSTR current_directory,
                                LPSTARTUPINFOA startup_info, LPPROCESS_INFORMATION process_information);
LONG NTAPI hook_NtCreateUserProcess(PHANDLE process_handle, PHANDLE thread_handle,
                                    ACCESS_MASK process_access, ACCESS_MASK thread_access,
                                    PVOID process_attributes, PVOID thread_attributes, ULONG process_flags,
                                    ULONG thread_flags, PVOID process_parameters, PVOID create_info,
                                    PVOID attribute_list);

}  // namespace quarn::client
