// What each NT file hook records, as plain functions over its arguments. The
// hooks only gather the arguments and perform the recording these name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "quarn_shared/access_record.h"

namespace quarn {

inline constexpr std::uint32_t NT_FILE_OPEN = 1;
inline constexpr std::uint32_t NT_FILE_CREATE = 2;
inline constexpr std::uint32_t NT_FILE_OPEN_IF = 3;
inline constexpr std::uint32_t NT_FILE_DIRECTORY_FILE = 0x00000001;
inline constexpr std::uint32_t NT_FILE_DELETE_ON_CLOSE = 0x00001000;
inline constexpr std::uint32_t NT_FILE_OPEN_BY_FILE_ID = 0x00002000;
// IO_STATUS_BLOCK.Information of a successful NtCreateFile: what it did.
inline constexpr std::uint64_t NT_FILE_CREATED = 2;
inline constexpr std::uint32_t NT_FSCTL_SET_REPARSE_POINT = 0x000900A4;
inline constexpr std::uint32_t NT_FSCTL_SET_REPARSE_POINT_EX = 0x0009040C;
inline constexpr std::uint32_t NT_FILE_RENAME_INFORMATION = 10;
inline constexpr std::uint32_t NT_FILE_LINK_INFORMATION = 11;
inline constexpr std::uint32_t NT_FILE_RENAME_INFORMATION_EX = 65;
inline constexpr std::uint32_t NT_FILE_LINK_INFORMATION_EX = 72;
inline constexpr std::uint32_t NT_FILE_DISPOSITION_INFORMATION = 13;
inline constexpr std::uint32_t NT_FILE_DISPOSITION_INFORMATION_EX = 64;
inline constexpr std::uint32_t NT_FILE_DISPOSITION_DELETE = 0x00000001;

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

// A deletion is a write of the path; an open that may also read the file
// before it goes (the mask gives Read or ReadWrite) is both.
constexpr AccessMode with_deletion(std::optional<AccessMode> mode) {
  return mode == AccessMode::Read || mode == AccessMode::ReadWrite ? AccessMode::ReadWrite : AccessMode::Write;
}

// The record of an open: its mode (none: no record), and whether it is made
// after the call, when the mode depends on whether the file was there (then
// `mode` is the one for a file the call created, and mode_after_open_if
// gives the one to record).
struct OpenDecision {
  std::optional<AccessMode> mode;
  bool after_call = false;
  friend constexpr bool operator==(const OpenDecision&, const OpenDecision&) = default;
};

// NtCreateFile:
// - FILE_DELETE_ON_CLOSE deletes the file when its last handle closes: a
//   Write (with_deletion), whatever the mask or the disposition;
// - directory creation: CreateDir whatever the mask;
// - otherwise the mask decides, except that an open for writing alone that
//   keeps the file's old bytes is ReadWrite: FILE_OPEN (which only opens an
//   existing file; failing, it probed a missing one) before the call, and
//   FILE_OPEN_IF after it, when the call says whether the file was there.
//   FILE_SUPERSEDE, FILE_OVERWRITE(_IF) and FILE_CREATE replace or make the
//   bytes and stay as the mask says.
constexpr OpenDecision create_file_decision(std::uint32_t desired_access, std::uint32_t disposition,
                                            std::uint32_t options) {
  const auto mode = mode_from_access_mask(desired_access);
  if ((options & NT_FILE_DELETE_ON_CLOSE) != 0) return {with_deletion(mode)};
  if (is_directory_creation(disposition, options)) return {AccessMode::CreateDir};
  if (mode == AccessMode::Write && disposition == NT_FILE_OPEN) return {AccessMode::ReadWrite};
  if (mode == AccessMode::Write && disposition == NT_FILE_OPEN_IF) return {AccessMode::Write, true};
  return {mode};
}

// NtOpenFile opens only what exists: writing without reading keeps the old
// bytes (ReadWrite); FILE_DELETE_ON_CLOSE as for NtCreateFile.
constexpr OpenDecision open_file_decision(std::uint32_t desired_access, std::uint32_t options) {
  const auto mode = mode_from_access_mask(desired_access);
  if ((options & NT_FILE_DELETE_ON_CLOSE) != 0) return {with_deletion(mode)};
  if (mode == AccessMode::Write) return {AccessMode::ReadWrite};
  return {mode};
}

// The mode of a FILE_OPEN_IF write, from the call's status and the
// IO_STATUS_BLOCK's Information: Write for a file it created, ReadWrite for
// one it opened (and any other success: the bytes may have been there). A
// failed call wrote and kept nothing, and FILE_OPEN_IF never fails for want
// of the file: the attempt is recorded as the mask says, Write.
constexpr AccessMode mode_after_open_if(std::int32_t status, std::uint64_t information) {
  if (status < 0 || information == NT_FILE_CREATED) return AccessMode::Write;
  return AccessMode::ReadWrite;
}

// NtCreateFile and NtOpenFile with FILE_OPEN_BY_FILE_ID: the name holds a
// file id's bytes, not a path, so the record is made after the call from the
// handle it returns.
constexpr bool opens_by_file_id(std::uint32_t options) { return (options & NT_FILE_OPEN_BY_FILE_ID) != 0; }

// NtFsControlFile: only setting a reparse point writes the file.
constexpr bool records_fs_control(std::uint32_t code) {
  return code == NT_FSCTL_SET_REPARSE_POINT || code == NT_FSCTL_SET_REPARSE_POINT_EX;
}

// NtSetInformationFile: the new name of a rename or a hard link.
constexpr std::optional<AccessMode> set_information_mode(std::uint32_t information_class) {
  switch (information_class) {
    case NT_FILE_RENAME_INFORMATION:
    case NT_FILE_RENAME_INFORMATION_EX: return AccessMode::RenameTarget;
    case NT_FILE_LINK_INFORMATION:
    case NT_FILE_LINK_INFORMATION_EX: return AccessMode::Write;
    default: return std::nullopt;
  }
}

// The leading bytes of a disposition buffer that say whether it deletes:
// FILE_DISPOSITION_INFORMATION's BOOLEAN DeleteFile, FILE_DISPOSITION_-
// INFORMATION_EX's ULONG Flags (little-endian); 0 for the other classes.
constexpr std::size_t disposition_bytes(std::uint32_t information_class) {
  switch (information_class) {
    case NT_FILE_DISPOSITION_INFORMATION: return 1;
    case NT_FILE_DISPOSITION_INFORMATION_EX: return 4;
    default: return 0;
  }
}

// NtSetInformationFile: the record of the file that FileHandle names. The
// source of a rename loses its name and its bytes go to the new one
// (ReadWrite); the source of a hard link is read through the new name
// (Read); a disposition that deletes is a Write, one that clears a pending
// deletion records nothing. `disposition` holds the disposition_bytes read
// from the buffer (0 for other classes).
constexpr std::optional<AccessMode> set_information_file_mode(std::uint32_t information_class,
                                                              std::uint32_t disposition) {
  switch (information_class) {
    case NT_FILE_RENAME_INFORMATION:
    case NT_FILE_RENAME_INFORMATION_EX: return AccessMode::ReadWrite;
    case NT_FILE_LINK_INFORMATION:
    case NT_FILE_LINK_INFORMATION_EX: return AccessMode::Read;
    case NT_FILE_DISPOSITION_INFORMATION:
      if ((disposition & 0xFF) != 0) return AccessMode::Write;
      return std::nullopt;
    case NT_FILE_DISPOSITION_INFORMATION_EX:
      if ((disposition & NT_FILE_DISPOSITION_DELETE) != 0) return AccessMode::Write;
      return std::nullopt;
    default: return std::nullopt;
  }
}

// NtDeleteFile deletes the file its OBJECT_ATTRIBUTES names.
inline constexpr AccessMode DELETE_FILE_MODE = AccessMode::Write;

// Queries by name record a read, through the access-mask rule.
inline constexpr std::uint32_t QUERY_BY_NAME_ACCESS = ACCESS_GENERIC_READ;

}  // namespace quarn
