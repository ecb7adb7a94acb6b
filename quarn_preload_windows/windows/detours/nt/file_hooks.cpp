#include "windows/detours/nt/file_hooks.h"

#include "windows/convert/object_access.h"
#include "windows/detours/nt/file_decisions.h"
#include "windows/winapi_utils/own_work.h"

namespace quarn {

QUARN_FILE_HOOKS(QUARN_DEFINE_HOOK_SLOT)

namespace {

// The channel the hooks record into: set at process attach, before the first
// hook is installed, and read-only while they run.
ChannelWriter g_writer;
const ChannelWriter NO_CHANNEL{};

// The writer for this call: none on a thread doing the tracer's own work.
const ChannelWriter& writer() { return own_work_on_this_thread() ? NO_CHANNEL : g_writer; }

// The slot as it is now: installation and removal rewrite it while the
// process runs, so it is read afresh for every call.
template <class Fn>
Fn current(const Fn& slot) {
  return *static_cast<const volatile Fn*>(&slot);
}
// As record_object_access with the mode of the access mask; returns before any
// resolution work when the mask gives no record.
void record_object_access_mask(const ChannelWriter& writer, ACCESS_MASK access_mask,
                               const OBJECT_ATTRIBUTES* object_attributes) {
  const auto mode = mode_from_access_mask(access_mask);
  if (!mode) return;
  record_object_access(writer, *mode, object_attributes);
}

}  // namespace

void set_file_hooks_writer(const ChannelWriter& writer) { g_writer = writer; }
const ChannelWriter& file_hooks_writer() { return g_writer; }

NTSTATUS NTAPI detour_NtCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                                   PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                                   ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                                   ULONG EaLength) {
  const auto mode = create_file_mode(DesiredAccess, CreateDisposition, CreateOptions);
  if (opens_by_file_id(CreateOptions)) {
    const NTSTATUS status = current(replaced_NtCreateFile)(FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock,
                                                           AllocationSize, FileAttributes, ShareAccess,
                                                           CreateDisposition, CreateOptions, EaBuffer, EaLength);
    if (mode) record_opened_by_id(writer(), *mode, status, FileHandle, ObjectAttributes);
    return status;
  }
  if (mode) record_object_access(writer(), *mode, ObjectAttributes);
  return current(replaced_NtCreateFile)(FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock, AllocationSize,
                                        FileAttributes, ShareAccess, CreateDisposition, CreateOptions, EaBuffer,
                                        EaLength);
}

NTSTATUS NTAPI detour_NtOpenFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                                 PIO_STATUS_BLOCK IoStatusBlock, ULONG ShareAccess, ULONG OpenOptions) {
  if (opens_by_file_id(OpenOptions)) {
    const NTSTATUS status =
        current(replaced_NtOpenFile)(FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock, ShareAccess, OpenOptions);
    if (const auto mode = mode_from_access_mask(DesiredAccess))
      record_opened_by_id(writer(), *mode, status, FileHandle, ObjectAttributes);
    return status;
  }
  record_object_access_mask(writer(), DesiredAccess, ObjectAttributes);
  return current(replaced_NtOpenFile)(FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock, ShareAccess,
                                      OpenOptions);
}

NTSTATUS NTAPI detour_NtSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
                                           ULONG Length, FILE_INFORMATION_CLASS FileInformationClass) {
  if (const auto mode = set_information_mode(static_cast<std::uint32_t>(FileInformationClass)))
    record_link_target(writer(), *mode, FileHandle, FileInformation, Length);
  return current(replaced_NtSetInformationFile)(FileHandle, IoStatusBlock, FileInformation, Length,
                                                FileInformationClass);
}

NTSTATUS NTAPI detour_NtFsControlFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                                      PIO_STATUS_BLOCK IoStatusBlock, ULONG FsControlCode, PVOID InputBuffer,
                                      ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength) {
  if (records_fs_control(FsControlCode)) record_handle_access(writer(), AccessMode::Write, FileHandle);
  return current(replaced_NtFsControlFile)(FileHandle, Event, ApcRoutine, ApcContext, IoStatusBlock, FsControlCode,
                                           InputBuffer, InputBufferLength, OutputBuffer, OutputBufferLength);
}

NTSTATUS NTAPI detour_NtQueryAttributesFile(POBJECT_ATTRIBUTES ObjectAttributes,
                                            PFILE_BASIC_INFORMATION FileInformation) {
  record_object_access(writer(), AccessMode::Read, ObjectAttributes);
  return current(replaced_NtQueryAttributesFile)(ObjectAttributes, FileInformation);
}

NTSTATUS NTAPI detour_NtQueryFullAttributesFile(POBJECT_ATTRIBUTES ObjectAttributes,
                                                PFILE_NETWORK_OPEN_INFORMATION FileInformation) {
  record_object_access_mask(writer(), QUERY_BY_NAME_ACCESS, ObjectAttributes);
  return current(replaced_NtQueryFullAttributesFile)(ObjectAttributes, FileInformation);
}

NTSTATUS NTAPI detour_NtOpenSymbolicLinkObject(PHANDLE LinkHandle, ACCESS_MASK DesiredAccess,
                                               POBJECT_ATTRIBUTES ObjectAttributes) {
  record_object_access_mask(writer(), DesiredAccess, ObjectAttributes);
  return current(replaced_NtOpenSymbolicLinkObject)(LinkHandle, DesiredAccess, ObjectAttributes);
}

NTSTATUS NTAPI detour_NtQueryInformationByName(POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                                               PVOID FileInformation, ULONG Length,
                                               FILE_INFORMATION_CLASS FileInformationClass) {
  record_object_access_mask(writer(), QUERY_BY_NAME_ACCESS, ObjectAttributes);
  return current(replaced_NtQueryInformationByName)(ObjectAttributes, IoStatusBlock, FileInformation, Length,
                                                    FileInformationClass);
}

NTSTATUS NTAPI detour_NtQueryDirectoryFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
                                           PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
                                           ULONG Length, FILE_INFORMATION_CLASS FileInformationClass,
                                           BOOLEAN ReturnSingleEntry, PUNICODE_STRING FileName, BOOLEAN RestartScan) {
  record_handle_access(writer(), AccessMode::ReadDir, FileHandle);
  return current(replaced_NtQueryDirectoryFile)(FileHandle, Event, ApcRoutine, ApcContext, IoStatusBlock,
                                                FileInformation, Length, FileInformationClass, ReturnSingleEntry,
                                                FileName, RestartScan);
}

NTSTATUS NTAPI detour_NtQueryDirectoryFileEx(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
                                             PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
                                             ULONG Length, FILE_INFORMATION_CLASS FileInformationClass,
                                             ULONG QueryFlags, PUNICODE_STRING FileName) {
  record_handle_access(writer(), AccessMode::ReadDir, FileHandle);
  return current(replaced_NtQueryDirectoryFileEx)(FileHandle, Event, ApcRoutine, ApcContext, IoStatusBlock,
                                                  FileInformation, Length, FileInformationClass, QueryFlags,
                                                  FileName);
}

}  // namespace quarn
