// The NT file hooks. Each has the exact signature of the function it replaces;
// it writes its record first, then calls the replaced code through its
// replaced_ slot (read at the moment of the call) with the caller's arguments
// unchanged, and returns the status unchanged.
#pragma once

#include "quarn_shared/ipc/channel.h"
#include "windows/detours/nt/nt_api.h"

namespace quarn {

// The writer every file hook records through. Process attach sets it before
// the hooks are installed; it is not changed while they are live.
void set_file_hooks_writer(const ChannelWriter& writer);
const ChannelWriter& file_hooks_writer();

// The slots through which the hooks reach the replaced code. Each starts as
// the DLL's own import from ntdll, except the two that some systems lack
// (Wine 8 exports neither), which start null and are resolved at run time.
extern NtCreateFileFn replaced_NtCreateFile;
extern NtOpenFileFn replaced_NtOpenFile;
extern NtSetInformationFileFn replaced_NtSetInformationFile;
extern NtFsControlFileFn replaced_NtFsControlFile;
extern NtQueryAttributesFileFn replaced_NtQueryAttributesFile;
extern NtQueryFullAttributesFileFn replaced_NtQueryFullAttributesFile;
extern NtOpenSymbolicLinkObjectFn replaced_NtOpenSymbolicLinkObject;
extern NtQueryInformationByNameFn replaced_NtQueryInformationByName;
extern NtQueryDirectoryFileFn replaced_NtQueryDirectoryFile;
extern NtQueryDirectoryFileExFn replaced_NtQueryDirectoryFileEx;

NTSTATUS NTAPI detour_NtCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                                   PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                                   ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                                   ULONG EaLength);
NTSTATUS NTAPI detour_NtOpenFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                                 PIO_STATUS_BLOCK IoStatusBlock, ULONG ShareAccess, ULONG OpenOptions);
NTSTATUS NTAPI detour_NtSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
                                           ULONG Length, FILE_INFORMATION_CLASS FileInformationClass);
NTSTATUS NTAPI detour_NtFsControlFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                                      PIO_STATUS_BLOCK IoStatusBlock, ULONG FsControlCode, PVOID InputBuffer,
                                      ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength);
NTSTATUS NTAPI detour_NtQueryAttributesFile(POBJECT_ATTRIBUTES ObjectAttributes,
                                            PFILE_BASIC_INFORMATION FileInformation);
NTSTATUS NTAPI detour_NtQueryFullAttributesFile(POBJECT_ATTRIBUTES ObjectAttributes,
                                                PFILE_NETWORK_OPEN_INFORMATION FileInformation);
NTSTATUS NTAPI detour_NtOpenSymbolicLinkObject(PHANDLE LinkHandle, ACCESS_MASK DesiredAccess,
                                               POBJECT_ATTRIBUTES ObjectAttributes);
NTSTATUS NTAPI detour_NtQueryInformationByName(POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                                               PVOID FileInformation, ULONG Length,
                                               FILE_INFORMATION_CLASS FileInformationClass);
NTSTATUS NTAPI detour_NtQueryDirectoryFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
                                           PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
                                           ULONG Length, FILE_INFORMATION_CLASS FileInformationClass,
                                           BOOLEAN ReturnSingleEntry, PUNICODE_STRING FileName, BOOLEAN RestartScan);
NTSTATUS NTAPI detour_NtQueryDirectoryFileEx(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
                                             PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
                                             ULONG Length, FILE_INFORMATION_CLASS FileInformationClass,
                                             ULONG QueryFlags, PUNICODE_STRING FileName);

}  // namespace quarn
