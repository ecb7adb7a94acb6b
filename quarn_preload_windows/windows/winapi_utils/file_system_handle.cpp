#include "windows/winapi_utils/file_system_handle.h"

#include <winternl.h>

#include <cstddef>
#include <string_view>

#include "quarn_shared/windows/last_error.h"

namespace quarn {
namespace {

// ObjectTypeInformation: a UNICODE_STRING with the type's name, then the
// rest of the type's counters; the name's units follow in the same buffer.
struct ObjectType {
  alignas(8) std::byte buffer[512];
  std::wstring_view name;
  explicit ObjectType(HANDLE handle) {
    ULONG needed = 0;
    if (NtQueryObject(handle, ObjectTypeInformation, buffer, sizeof buffer, &needed) < 0) return;
    const auto* type = reinterpret_cast<const UNICODE_STRING*>(buffer);
    if (type->Buffer != nullptr) name = std::wstring_view(type->Buffer, type->Length / 2);
  }
};

}  // namespace

bool reaches_file_system(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  const KeepLastError keep;
  if (GetFileType(handle) == FILE_TYPE_DISK) return true;
  const ObjectType type(handle);
  return type.name == L"Directory" || type.name == L"SymbolicLink";
}

bool is_symbolic_link_object(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  const KeepLastError keep;
  return ObjectType(handle).name == L"SymbolicLink";
}

}  // namespace quarn
