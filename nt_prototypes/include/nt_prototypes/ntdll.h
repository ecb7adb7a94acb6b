// The ntdll exports that mingw-w64's windows.h and winternl.h leave
// undeclared, each declared once here (the DDK headers that declare them do
// not mix with windows.h). Every one is exported by ntdll on every system the
// project runs on, Wine 8 included.
#pragma once

#include <windows.h>
#include <winternl.h>

extern "C" {

// Files and objects.
NTSTATUS NTAPI NtOpenFile(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG, ULONG);
NTSTATUS NTAPI NtDeleteFile(POBJECT_ATTRIBUTES);
NTSTATUS NTAPI NtQueryAttributesFile(POBJECT_ATTRIBUTES, PVOID);
NTSTATUS NTAPI NtQueryFullAttributesFile(POBJECT_ATTRIBUTES, PVOID);
NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG, BOOLEAN,
                                    PUNICODE_STRING, BOOLEAN);
NTSTATUS NTAPI NtOpenSymbolicLinkObject(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES);
NTSTATUS NTAPI NtOpenDirectoryObject(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES);
// Synchronous pipe I/O without kernel32's layer (the runner client).
NTSTATUS NTAPI NtWriteFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context, PIO_STATUS_BLOCK iosb,
                           PVOID buffer, ULONG length, PLARGE_INTEGER offset, PULONG key);
NTSTATUS NTAPI NtReadFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context, PIO_STATUS_BLOCK iosb,
                          PVOID buffer, ULONG length, PLARGE_INTEGER offset, PULONG key);

// Processes.
NTSTATUS NTAPI NtReadVirtualMemory(HANDLE process, PVOID address, PVOID buffer, SIZE_T size, PSIZE_T done);
NTSTATUS NTAPI NtWriteVirtualMemory(HANDLE process, PVOID address, const void* buffer, SIZE_T size, PSIZE_T done);
NTSTATUS NTAPI NtCreateUserProcess(PHANDLE, PHANDLE, ACCESS_MASK, ACCESS_MASK, PVOID, PVOID, ULONG, ULONG, PVOID,
                                   PVOID, PVOID);
NTSTATUS NTAPI RtlCreateProcessParametersEx(PVOID*, PUNICODE_STRING, PUNICODE_STRING, PUNICODE_STRING,
                                            PUNICODE_STRING, PVOID, PUNICODE_STRING, PUNICODE_STRING,
                                            PUNICODE_STRING, PUNICODE_STRING, ULONG);

// Security descriptors naming the current user alone (the pipes' guards):
// advapi32 has the same functions, and costs a DLL load (2 to 5 ms of a
// start under Wine).
NTSTATUS NTAPI NtOpenProcessToken(HANDLE process, ACCESS_MASK access, PHANDLE token);
NTSTATUS NTAPI NtQueryInformationToken(HANDLE token, TOKEN_INFORMATION_CLASS kind, PVOID out, ULONG size,
                                       PULONG needed);
ULONG NTAPI RtlLengthSid(PSID sid);
NTSTATUS NTAPI RtlCreateAcl(PACL acl, ULONG size, ULONG revision);
NTSTATUS NTAPI RtlAddAccessAllowedAce(PACL acl, ULONG revision, ACCESS_MASK access, PSID sid);
NTSTATUS NTAPI RtlCreateSecurityDescriptor(PSECURITY_DESCRIPTOR sd, ULONG revision);
NTSTATUS NTAPI RtlSetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR sd, BOOLEAN present, PACL dacl, BOOLEAN defaulted);

// Status codes and text.
ULONG NTAPI RtlNtStatusToDosError(NTSTATUS status);
NTSTATUS NTAPI RtlGetLastNtStatus();
// The system's own upcase table, as the file systems fold names with it.
WCHAR NTAPI RtlUpcaseUnicodeChar(WCHAR c);

}  // extern "C"
