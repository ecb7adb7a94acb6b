// Child propagation: the process-creation hooks of the hook table and the
// slots through which they reach the functions they replace.
#pragma once

#include <windows.h>

namespace quarn {

// NtCreateUserProcess(process and thread handle outputs, their desired
// accesses, their object attributes, process flags, thread flags, process
// parameters, create info, attribute list). Not in the SDK headers.
using NtCreateUserProcessFn = LONG(NTAPI*)(PHANDLE ProcessHandle, PHANDLE ThreadHandle,
                                           ACCESS_MASK ProcessDesiredAccess, ACCESS_MASK ThreadDesiredAccess,
                                           PVOID ProcessObjectAttributes, PVOID ThreadObjectAttributes,
                                           ULONG ProcessFlags, ULONG ThreadFlags, PVOID ProcessParameters,
                                           PVOID CreateInfo, PVOID AttributeList);
using CreateProcessWFn = decltype(&::CreateProcessW);
using CreateProcessAFn = decltype(&::CreateProcessA);
using CreateProcessAsUserWFn = decltype(&::CreateProcessAsUserW);
using CreateProcessAsUserAFn = decltype(&::CreateProcessAsUserA);
// NtCreateProcessEx(process handle output, desired access, object attributes,
// parent, flags, section, debug port, token, reserved) and the older
// NtCreateProcess(..., parent, inherit handles, section, debug port,
// exception port). Not in the SDK headers.
using NtCreateProcessExFn = LONG(NTAPI*)(PHANDLE ProcessHandle, ACCESS_MASK DesiredAccess, PVOID ObjectAttributes,
                                         HANDLE ParentProcess, ULONG Flags, HANDLE SectionHandle, HANDLE DebugPort,
                                         HANDLE TokenHandle, ULONG Reserved);
using NtCreateProcessFn = LONG(NTAPI*)(PHANDLE ProcessHandle, ACCESS_MASK DesiredAccess, PVOID ObjectAttributes,
                                       HANDLE ParentProcess, BOOLEAN InheritObjectTable, HANDLE SectionHandle,
                                       HANDLE DebugPort, HANDLE ExceptionPort);

// Each starts as the DLL's own import; installation turns it into the way to
// the replaced code.
extern CreateProcessWFn replaced_CreateProcessW;
extern CreateProcessAFn replaced_CreateProcessA;
extern CreateProcessAsUserWFn replaced_CreateProcessAsUserW;
extern CreateProcessAsUserAFn replaced_CreateProcessAsUserA;
extern NtCreateUserProcessFn replaced_NtCreateUserProcess;
extern NtCreateProcessExFn replaced_NtCreateProcessEx;  // null until resolved
extern NtCreateProcessFn replaced_NtCreateProcess;      // null until resolved

BOOL WINAPI detour_CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                  LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                  LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                  DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                                  LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation);
BOOL WINAPI detour_CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                                  LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                  LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                  DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                                  LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation);
BOOL WINAPI detour_CreateProcessAsUserW(HANDLE hToken, LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                        LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                        LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                        DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                                        LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation);
BOOL WINAPI detour_CreateProcessAsUserA(HANDLE hToken, LPCSTR lpApplicationName, LPSTR lpCommandLine,
                                        LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                        LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                        DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                                        LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation);
LONG NTAPI detour_NtCreateUserProcess(PHANDLE ProcessHandle, PHANDLE ThreadHandle,
                                      ACCESS_MASK ProcessDesiredAccess, ACCESS_MASK ThreadDesiredAccess,
                                      PVOID ProcessObjectAttributes, PVOID ThreadObjectAttributes,
                                      ULONG ProcessFlags, ULONG ThreadFlags, PVOID ProcessParameters,
                                      PVOID CreateInfo, PVOID AttributeList);
LONG NTAPI detour_NtCreateProcessEx(PHANDLE ProcessHandle, ACCESS_MASK DesiredAccess, PVOID ObjectAttributes,
                                    HANDLE ParentProcess, ULONG Flags, HANDLE SectionHandle, HANDLE DebugPort,
                                    HANDLE TokenHandle, ULONG Reserved);
LONG NTAPI detour_NtCreateProcess(PHANDLE ProcessHandle, ACCESS_MASK DesiredAccess, PVOID ObjectAttributes,
                                  HANDLE ParentProcess, BOOLEAN InheritObjectTable, HANDLE SectionHandle,
                                  HANDLE DebugPort, HANDLE ExceptionPort);

}  // namespace quarn
