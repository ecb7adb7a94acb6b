// What each NT file hook records, as plain functions over its arguments. The
// hooks only gather the arguments and perform the recording these name.
#pragma once

#include <cstdint>
#include <optional>

#include "quarn_shared/access_record.h"

namespace quarn {

inline constexpr std::uint32_t NT_FILE_CREATE = 2;
inline constexpr std::uint32_t NT_FILE_OPEN_IF = 3;
inline constexpr std::uint32_t NT_FILE_DIRECTORY_FILE = 0x00000001;
inline constexpr std::uint32_t NT_FILE_OPEN_BY_FILE_ID = 0x00002000;
inline constexpr std::uint32_t NT_FSCTL_SET_REPARSE_POINT = 0x000900A4;
inline constexpr std::uint32_t NT_FSCTL_SET_REPARSE_POINT_EX = 0x0009040C;
inline constexpr std::uint32_t NT_FILE_RENAME_INFORMATION = 10;
inline constexpr std::uint32_t NT_FILE_LINK_INFORMATION = 11;
inline constexpr std::uint32_t NT_FILE_RENAME_INFORMATION_EX = 65;
inline constexpr std::uint32_t NT_FILE_LINK_INFORMATION_EX = 72;

// The NT ACCESS_MASK rule: no mode (no record) for an open that asks for
// DELETE and none of the other data or generic rights; else Write, ReadWrite
// or Read by the write and read data bits.
inline constexpr std::uint32_t ACCESS_RELEVANT_BITS = 0xF2010027;
inline constexpr std::uint32_t ACCESS_DELETE = 0x00010000;
inline constexpr std::uint32_t ACCESS_WRITE_BITS = 0x40000006;
inline constexpr std::uint32_t ACCESS_READ_BITS = 0x80000001;
inline constexpr std::uint32_t ACCESS_GENERIC_READ = 0x80000000;

constexpr std::optional<AccessMode> mode_from_access_mask(std::uint32_t mask) {
  if ((mask & ACCESS_RELEVANT_BITS) == ACCESS_DELETE) return std::nullopt;
  const bool writes = (mask & ACCESS_WRITE_BITS) != 0;
  const bool reads = (mask & ACCESS_READ_BITS) != 0;
  if (!writes) return AccessMode::Read;
  return reads ? AccessMode::ReadWrite : AccessMode::Write;
}

// Creating a directory, or opening it and creating it when missing: recorded
// as CreateDir whatever access the caller asked for.
constexpr bool is_directory_creation(std::uint32_t disposition, std::uint32_t options) {
  return (disposition == NT_FILE_CREATE || disposition == NT_FILE_OPEN_IF) && (options & NT_FILE_DIRECTORY_FILE) != 0;
}

// NtCreateFile: CreateDir for directory creation; otherwise the access mask
// alone decides (the disposition never makes a record a write).
constexpr std::optional<AccessMode> create_file_mode(std::uint32_t desired_access, std::uint32_t disposition,
                                                     std::uint32_t options) {
  if (is_directory_creation(disposition, options)) return AccessMode::CreateDir;
  return mode_from_access_mask(desired_access);
}

// NtCreateFile and NtOpenFile with FILE_OPEN_BY_FILE_ID: the name holds a
// file id's bytes, not a path, so the record is made after the call from the
// handle it returns.
constexpr bool opens_by_file_id(std::uint32_t options) { return (options & NT_FILE_OPEN_BY_FILE_ID) != 0; }

// NtFsControlFile: only setting a reparse point writes the file.
constexpr bool records_fs_control(std::uint32_t code) {
  return code == NT_FSCTL_SET_REPARSE_POINT || code == NT_FSCTL_SET_REPARSE_POINT_EX;
}

// NtSetInformationFile: the new name of a rename or a hard link; every other
// class (deletion included) gives no record.
constexpr std::optional<AccessMode> set_information_mode(std::uint32_t information_class) {
  switch (information_class) {
    case NT_FILE_RENAME_INFORMATION:
    case NT_FILE_RENAME_INFORMATION_EX: return AccessMode::RenameTarget;
    case NT_FILE_LINK_INFORMATION:
    case NT_FILE_LINK_INFORMATION_EX: return AccessMode::Write;
    default: return std::nullopt;
  }
}

// Queries by name record a read, through the access-mask rule.
inline constexpr std::uint32_t QUERY_BY_NAME_ACCESS = ACCESS_GENERIC_READ;

}  // namespace quarn
