#include "lum_client/pipe_stream.h"

#include "nt_prototypes/ntdll.h"

#ifndef STATUS_PENDING
#define STATUS_PENDING ((NTSTATUS)0x00000103L)
#endif
#define LUM_STATUS_END_OF_FILE ((NTSTATUS)0xC0000011L)

namespace lum_client {
namespace {

using NtTransfer = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                    PLARGE_INTEGER, PULONG);

IoResult transfer(NtTransfer call, HANDLE handle, void* data, std::size_t size, bool reading) {
  IO_STATUS_BLOCK iosb{};
  NTSTATUS status = call(handle, nullptr, nullptr, nullptr, &iosb, data, static_cast<ULONG>(size), nullptr, nullptr);
  if (status == STATUS_PENDING) {
    WaitForSingleObject(handle, INFINITE);
    status = iosb.Status;
  }
  // End of file is how a read meets the end of data; on a write it is an
  // error like any other.
  if (reading && status == LUM_STATUS_END_OF_FILE) return IoResult::end_of_file();
  if (!NT_SUCCESS(status)) return IoResult::failed(RtlNtStatusToDosError(status));
  return IoResult::done(iosb.Information);
}

}  // namespace

PipeStream::~PipeStream() { CloseHandle(handle_); }

IoResult PipeStream::write_some(const std::uint8_t* data, std::size_t size) {
  return transfer(NtWriteFile, handle_, const_cast<std::uint8_t*>(data), size, false);
}

IoResult PipeStream::read_some(std::uint8_t* data, std::size_t size) {
  return transfer(NtReadFile, handle_, data, size, true);
}

}  // namespace lum_client
