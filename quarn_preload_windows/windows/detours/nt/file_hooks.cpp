#include "windows/detours/nt/file_hooks.h"

#include "windows/convert/object_access.h"
#include "windows/detours/nt/file_decisions.h"
#include "windows/winapi_utils/guarded_read.h"
#include "windows/winapi_utils/own_work.h"

namespace quarn {

QUARN_FILE_HOOKS(QUARN_DEFINE_HOOK_SLOT)

namespace {

// The channel the hooks record into: set at process attach, before the first
// hook is installed, and read-only while they run.
ChannelWriter g_writer;
// Needs static storage because writer() returns it by reference.
const ChannelWriter NO_CHANNEL{};

// The writer for this call: none on a thread doing the tracer's own work.
const ChannelWriter& writer() { return own_work_on_this_thread() ? NO_CHANNEL : g_writer; }

// The slot as it is now: installation and removal rewrite it while the
// process runs, so it is read afresh for every call.
template <class Fn>
Fn current(const Fn& slot) {
  // The volatile read makes the compiler load the pointer here instead of reusing an earlier load.
  // It gives no ordering against other memory. The parameter is a reference for the same reason: a
  // copy would freeze the value before this point.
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

// The Information that a call which succeeded wrote into the caller's
// IO_STATUS_BLOCK; 0 when it cannot be read.
std::uint64_t io_information(const IO_STATUS_BLOCK* io) {
  ULONG_PTR information = 0;
  if (io == nullptr || !guarded_load(information, &io->Information)) return 0;
  return information;
}

// The record of an open made after its call (OpenDecision::after_call, or an
// open by file id): the call has returned, so what we do now must leave its
// last error and last status as the call left them. The recording functions
// keep both around each Windows call they make (the same care their records
// before a call need), so no second save is made here.
void record_open_after_call(const ChannelWriter& writer, const OpenDecision& decision, NTSTATUS status,
                            const HANDLE* file_handle, const OBJECT_ATTRIBUTES* object_attributes,
                            const IO_STATUS_BLOCK* io, bool by_file_id) {
  if (!decision.mode || !writer.is_open()) return;
  const AccessMode mode =
      decision.after_call ? mode_after_open_if(status, status >= 0 ? io_information(io) : 0) : *decision.mode;
  if (by_file_id)
    record_opened_by_id(writer, mode, status, file_handle, object_attributes);
  else
    record_object_access(writer, mode, object_attributes);
}

// A disposition that deletes the file open as `file_handle`, by the handle's
// path.
void record_disposition(const ChannelWriter& writer, HANDLE file_handle, const void* information, ULONG length,
                        std::uint32_t information_class) {
  const std::size_t bytes = disposition_bytes(information_class);
  // Too short or unreadable: the system refuses the call, nothing is deleted.
  std::byte head[4] = {};
  if (information == nullptr || length < bytes || quarn_guarded_copy(head, information, bytes) != 0) return;
  std::uint32_t disposition = 0;
  for (std::size_t i = 0; i < bytes; ++i) disposition |= std::uint32_t(std::to_integer<std::uint8_t>(head[i])) << (8 * i);
  if (const auto mode = set_information_file_mode(information_class, disposition))
    record_handle_access(writer, *mode, file_handle);
}

}  // namespace

// Takes no lock, so it relies on running before any hook can read g_writer on another thread.
void set_file_hooks_writer(const ChannelWriter& writer) { g_writer = writer; }
// Gives the shared writer itself, without the own-work test that writer() makes.
const ChannelWriter& file_hooks_writer() { return g_writer; }

NTSTATUS NTAPI detour_NtCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                                   PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                                   ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                                   ULONG EaLength) {
  const OpenDecision decision = create_file_decision(DesiredAccess, CreateDisposition, CreateOptions);
  const bool by_file_id = opens_by_file_id(CreateOptions);
  if (by_file_id || decision.after_call) {
    const NTSTATUS status = current(replaced_NtCreateFile)(FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock,
                                                           AllocationSize, FileAttributes, ShareAccess,
                                                           CreateDisposition, CreateOptions, EaBuffer, EaLength);
    record_open_after_call(writer(), decision, status, FileHandle, ObjectAttributes, IoStatusBlock, by_file_id);
    return status;
  }
  if (decision.mode) record_object_access(writer(), *decision.mode, ObjectAttributes);
  return current(replaced_NtCreateFile)(FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock, AllocationSize,
                                        FileAttributes, ShareAccess, CreateDisposition, CreateOptions, EaBuffer,
                                        EaLength);
}

NTSTATUS NTAPI detour_NtOpenFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                                 PIO_STATUS_BLOCK IoStatusBlock, ULONG ShareAccess, ULONG OpenOptions) {
  const OpenDecision decision = open_file_decision(DesiredAccess, OpenOptions);
  if (opens_by_file_id(OpenOptions)) {
    const NTSTATUS status =
        current(replaced_NtOpenFile)(FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock, ShareAccess, OpenOptions);
    record_open_after_call(writer(), decision, status, FileHandle, ObjectAttributes, IoStatusBlock, true);
    return status;
  }
  if (decision.mode) record_object_access(writer(), *decision.mode, ObjectAttributes);
  return current(replaced_NtOpenFile)(FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock, ShareAccess,
                                      OpenOptions);
}

NTSTATUS NTAPI detour_NtSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
                                           ULONG Length, FILE_INFORMATION_CLASS FileInformationClass) {
  // Read before the call, while the handle still has its old name.
  const auto information_class = static_cast<std::uint32_t>(FileInformationClass);
  if (const auto mode = set_information_mode(information_class)) {
    if (const auto source_mode = set_information_file_mode(information_class, 0))
      record_link_target(writer(), *mode, *source_mode, FileHandle, FileInformation, Length);
  } else if (disposition_bytes(information_class) != 0) {
    record_disposition(writer(), FileHandle, FileInformation, Length, information_class);
  }
  return current(replaced_NtSetInformationFile)(FileHandle, IoStatusBlock, FileInformation, Length,
                                                FileInformationClass);
}

NTSTATUS NTAPI detour_NtDeleteFile(POBJECT_ATTRIBUTES ObjectAttributes) {
  record_object_access(writer(), DELETE_FILE_MODE, ObjectAttributes);
  return current(replaced_NtDeleteFile)(ObjectAttributes);
}

NTSTATUS NTAPI detour_NtFsControlFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                                      PIO_STATUS_BLOCK IoStatusBlock, ULONG FsControlCode, PVOID InputBuffer,
                                      ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength) {
  // The call carries no file name, so the record is made from the handle. Control codes that
  // records_fs_control turns down are forwarded without one.
  if (records_fs_control(FsControlCode)) record_handle_access(writer(), AccessMode::Write, FileHandle);
  return current(replaced_NtFsControlFile)(FileHandle, Event, ApcRoutine, ApcContext, IoStatusBlock, FsControlCode,
                                           InputBuffer, InputBufferLength, OutputBuffer, OutputBufferLength);
}

NTSTATUS NTAPI detour_NtQueryAttributesFile(POBJECT_ATTRIBUTES ObjectAttributes,
                                            PFILE_BASIC_INFORMATION FileInformation) {
  // There is no access mask to judge by, so the mode is fixed and every call goes to the recorder.
  record_object_access(writer(), AccessMode::Read, ObjectAttributes);
  return current(replaced_NtQueryAttributesFile)(ObjectAttributes, FileInformation);
}

NTSTATUS NTAPI detour_NtQueryFullAttributesFile(POBJECT_ATTRIBUTES ObjectAttributes,
                                                PFILE_NETWORK_OPEN_INFORMATION FileInformation) {
  // The function takes no access mask either; a constant one is supplied so that the mode comes
  // from the same mapping as for the opens.
  record_object_access_mask(writer(), QUERY_BY_NAME_ACCESS, ObjectAttributes);
  return current(replaced_NtQueryFullAttributesFile)(ObjectAttributes, FileInformation);
}

NTSTATUS NTAPI detour_NtOpenSymbolicLinkObject(PHANDLE LinkHandle, ACCESS_MASK DesiredAccess,
                                               POBJECT_ATTRIBUTES ObjectAttributes) {
  // The link object is named through OBJECT_ATTRIBUTES like a file, so the caller's mask and name
  // take the same route as in NtOpenFile.
  record_object_access_mask(writer(), DesiredAccess, ObjectAttributes);
  return current(replaced_NtOpenSymbolicLinkObject)(LinkHandle, DesiredAccess, ObjectAttributes);
}

NTSTATUS NTAPI detour_NtQueryInformationByName(POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                                               PVOID FileInformation, ULONG Length,
                                               FILE_INFORMATION_CLASS FileInformationClass) {
  // Uses the same constant mask as NtQueryFullAttributesFile, so both queries by name are recorded
  // with the same mode.
  record_object_access_mask(writer(), QUERY_BY_NAME_ACCESS, ObjectAttributes);
  return current(replaced_NtQueryInformationByName)(ObjectAttributes, IoStatusBlock, FileInformation, Length,
                                                    FileInformationClass);
}

NTSTATUS NTAPI detour_NtQueryDirectoryFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
                                           PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
                                           ULONG Length, FILE_INFORMATION_CLASS FileInformationClass,
                                           BOOLEAN ReturnSingleEntry, PUNICODE_STRING FileName, BOOLEAN RestartScan) {
  // The directory is known only by its handle. A listing fetched in several calls reaches the
  // recorder once per call, and the FileName pattern is not passed on.
  record_handle_access(writer(), AccessMode::ReadDir, FileHandle);
  return current(replaced_NtQueryDirectoryFile)(FileHandle, Event, ApcRoutine, ApcContext, IoStatusBlock,
                                                FileInformation, Length, FileInformationClass, ReturnSingleEntry,
                                                FileName, RestartScan);
}

NTSTATUS NTAPI detour_NtQueryDirectoryFileEx(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
                                             PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
                                             ULONG Length, FILE_INFORMATION_CLASS FileInformationClass,
                                             ULONG QueryFlags, PUNICODE_STRING FileName) {
  // Records as NtQueryDirectoryFile does; the signatures differ only in QueryFlags, which replaces
  // ReturnSingleEntry and RestartScan.
  record_handle_access(writer(), AccessMode::ReadDir, FileHandle);
  return current(replaced_NtQueryDirectoryFileEx)(FileHandle, Event, ApcRoutine, ApcContext, IoStatusBlock,
                                                  FileInformation, Length, FileInformationClass, QueryFlags,
                                                  FileName);
}

}  // namespace quarn
