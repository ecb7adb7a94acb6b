#pragma once
// The ntdll functions used for pipe I/O; mingw-w64's headers do not declare
// them. Linked from ntdll's import library.
#include <windows.h>
#include <winternl.h>

extern "C" {
NTSTATUS NTAPI NtWriteFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context, PIO_STATUS_BLOCK iosb,
                           PVOID buffer, ULONG length, PLARGE_INTEGER offset, PULONG key);
NTSTATUS NTAPI NtReadFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context, PIO_STATUS_BLOCK iosb,
                          PVOID buffer, ULONG length, PLARGE_INTEGER offset, PULONG key);
ULONG NTAPI RtlNtStatusToDosError(NTSTATUS status);
}
