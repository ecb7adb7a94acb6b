// Child propagation: the three process-creation hooks of the hook table and
// the slots through which they reach the functions they replace.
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

// Each starts as the DLL's own import; installation turns it into the way to
// the replaced code.
extern CreateProcessWFn replaced_CreateProcessW;
extern CreateProcessAFn replaced_CreateProcessA;
extern NtCreateUserProcessFn replaced_NtCreateUserProcess;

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
LONG NTAPI detour_NtCreateUserProcess(PHANDLE ProcessHandle, PHANDLE ThreadHandle,
                                      ACCESS_MASK ProcessDesiredAccess, ACCESS_MASK ThreadDesiredAccess,
                                      PVOID ProcessObjectAttributes, PVOID ThreadObjectAttributes,
                                      ULONG ProcessFlags, ULONG ThreadFlags, PVOID ProcessParameters,
                                      PVOID CreateInfo, PVOID AttributeList);

}  // namespace quarn
