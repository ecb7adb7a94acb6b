// The NT structures that the hooks read out of a caller's memory, laid out
// for both widths of process. Fields are little-endian; a pointer, HANDLE,
// SIZE_T or ULONG_PTR has the process's width. The decisions over these
// buffers take a layout, so that the native tests check both; the Windows
// layer uses NATIVE_NT_LAYOUT and pins it against the system's own
// definitions (object_access.cpp, create_process.cpp).
//
//   UNICODE_STRING        USHORT Length, USHORT MaximumLength, PWSTR Buffer
//   OBJECT_ATTRIBUTES     ULONG Length, HANDLE RootDirectory, PUNICODE_STRING ObjectName,
//                         ULONG Attributes, PVOID SecurityDescriptor, PVOID SecurityQualityOfService
//   FILE_RENAME_INFORMATION, FILE_LINK_INFORMATION (and their Ex forms)
//                         ULONG Flags (BOOLEAN ReplaceIfExists), HANDLE RootDirectory,
//                         ULONG FileNameLength, WCHAR FileName[]
//   PS_ATTRIBUTE_LIST     SIZE_T TotalLength, then PS_ATTRIBUTE entries of
//                         ULONG_PTR Attribute, SIZE_T Size, PVOID ValuePtr, PSIZE_T ReturnLength
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarn_shared/access_record.h"

namespace quarn {

struct NtLayout {
  std::size_t pointer;  // bytes of a pointer, HANDLE, SIZE_T, ULONG_PTR
  std::size_t unicode_string_size;
  std::size_t unicode_string_buffer;
  std::size_t object_attributes_size;
  std::size_t object_attributes_root;
  std::size_t object_attributes_name;
  std::size_t link_info_root;
  std::size_t link_info_name_length;
  std::size_t link_info_name;  // the fixed part's size: where FileName starts
  std::size_t attribute_list_header;
  std::size_t attribute_size;
  std::size_t attribute_kind;
  std::size_t attribute_value_size;
  std::size_t attribute_value;
};

inline constexpr NtLayout NT_LAYOUT_64 = {
    .pointer = 8,
    .unicode_string_size = 16,
    .unicode_string_buffer = 8,
    .object_attributes_size = 48,
    .object_attributes_root = 8,
    .object_attributes_name = 16,
    .link_info_root = 8,
    .link_info_name_length = 16,
    .link_info_name = 20,
    .attribute_list_header = 8,
    .attribute_size = 32,
    .attribute_kind = 0,
    .attribute_value_size = 8,
    .attribute_value = 16,
};

inline constexpr NtLayout NT_LAYOUT_32 = {
    .pointer = 4,
    .unicode_string_size = 8,
    .unicode_string_buffer = 4,
    .object_attributes_size = 24,
    .object_attributes_root = 4,
    .object_attributes_name = 8,
    .link_info_root = 4,
    .link_info_name_length = 8,
    .link_info_name = 12,
    .attribute_list_header = 4,
    .attribute_size = 16,
    .attribute_kind = 0,
    .attribute_value_size = 4,
    .attribute_value = 8,
};

// The layout of this process's callers.
inline constexpr const NtLayout& NATIVE_NT_LAYOUT = sizeof(void*) == 8 ? NT_LAYOUT_64 : NT_LAYOUT_32;

// Each width's fields follow from its pointer size; a wrong number in either
// table above fails here.
constexpr bool consistent(const NtLayout& l) {
  const std::size_t p = l.pointer;
  return l.unicode_string_buffer == p && l.unicode_string_size == 2 * p &&  //
         l.object_attributes_root == p && l.object_attributes_name == 2 * p &&
         l.object_attributes_size == 6 * p &&  //
         l.link_info_root == p && l.link_info_name_length == 2 * p && l.link_info_name == 2 * p + 4 &&
         l.attribute_list_header == p && l.attribute_size == 4 * p && l.attribute_kind == 0 &&
         l.attribute_value_size == p && l.attribute_value == 2 * p;
}
static_assert(consistent(NT_LAYOUT_64) && NT_LAYOUT_64.pointer == 8);
static_assert(consistent(NT_LAYOUT_32) && NT_LAYOUT_32.pointer == 4);

// The largest fixed part of a rename or link buffer, for buffers of either width.
inline constexpr std::size_t MAX_LINK_INFO_NAME_OFFSET = NT_LAYOUT_64.link_info_name;

// A pointer-sized little-endian field.
inline std::uint64_t load_pointer_le(const NtLayout& layout, const std::byte* src) {
  return layout.pointer == 8 ? load_u64_le(src) : load_u32_le(src);
}

}  // namespace quarn
