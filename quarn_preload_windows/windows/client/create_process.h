// Child propagation: the process-creation hooks of the hook table and the
// slots through which they reach the functions they replace.
#pragma once

#include <windows.h>

#include "windows/detours/hook_entry.h"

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
// NtTerminateProcess(process, exit status): the process's own end reaches it
// with a null handle (ExitProcess's first step) or the current process's;
// the process table takes the exit code from it (process_entry.cpp).
using NtTerminateProcessFn = LONG(NTAPI*)(HANDLE ProcessHandle, LONG ExitStatus);

// The process-creation hooks, in installation order (hook_entry.h says what
// a line holds). NtCreateUserProcess comes from the ntdll import library
// though no header declares it; Wine 8 exports neither NtCreateProcessEx nor
// NtCreateProcess. NtTerminateProcess closes the family: a process's end.
#define QUARN_PROCESS_HOOKS(HOOK)          \
  HOOK(CreateProcessW, IMPORTED, 40)       \
  HOOK(CreateProcessA, IMPORTED, 40)       \
  HOOK(CreateProcessAsUserW, IMPORTED, 44) \
  HOOK(CreateProcessAsUserA, IMPORTED, 44) \
  HOOK(NtCreateUserProcess, IMPORTED, 44)  \
  HOOK(NtCreateProcessEx, RESOLVED, 36)    \
  HOOK(NtCreateProcess, RESOLVED, 32)      \
  HOOK(NtTerminateProcess, IMPORTED, 8)

// The slots through which the hooks reach the replaced functions, and the
// hooks, each with exactly the type of the function it replaces.
QUARN_PROCESS_HOOKS(QUARN_DECLARE_HOOK)

}  // namespace quarn
