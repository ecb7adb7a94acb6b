#include "windows/winapi_utils/file_system_handle.h"

#include <winternl.h>

#include <cstddef>
#include <string_view>

#include "windows/winapi_utils/last_error.h"

namespace quarn {
namespace {

// ObjectTypeInformation: a UNICODE_STRING with the type's name, then the
// rest of the type's counters; the name's units follow in the same buffer.
bool is_object_directory(HANDLE handle) {
  alignas(8) std::byte buffer[512];
  ULONG needed = 0;
  if (NtQueryObject(handle, ObjectTypeInformation, buffer, sizeof buffer, &needed) < 0) return false;
  const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
  if (name->Buffer == nullptr) return false;
  return std::wstring_view(name->Buffer, name->Length / 2) == L"Directory";
}

}  // namespace

bool reaches_file_system(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  const KeepLastError keep;
  return GetFileType(handle) == FILE_TYPE_DISK || is_object_directory(handle);
}

}  // namespace quarn
