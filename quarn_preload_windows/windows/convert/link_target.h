// The new name in a FILE_RENAME_INFORMATION or FILE_LINK_INFORMATION buffer.
//
//   64-bit  32-bit
//   0       0       u32     ReplaceIfExists / Flags (ignored)
//   8       4       HANDLE  RootDirectory
//   16      8       u32     FileNameLength, bytes
//   20      12      units   FileName (not cut at a NUL)
// (nt_layout.h holds the offsets of both.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "quarn_shared/access_record.h"
#include "windows/convert/nt_layout.h"
#include "windows/winapi_utils/unit_reader.h"

namespace quarn {

// An NT object name's byte count is 16-bit; a target built in the file's own
// directory must stay within the 32,767 units of such a name.
inline constexpr std::size_t MAX_OBJECT_NAME_BYTES = 0xFFFF;
inline constexpr std::size_t MAX_BUILT_TARGET_UNITS = 0x7FFF;

struct LinkInfoHead {
  std::uint64_t root_directory;
  std::uint32_t name_length;  // FileNameLength as given
  std::size_t name_offset;    // where FileName starts: the fixed fields' size
};

// The fields before the name, from the buffer's first layout.link_info_name
// bytes (20 from a 64-bit caller, 12 from a 32-bit one).
inline LinkInfoHead decode_link_info_head(const std::byte* head, const NtLayout& layout = NATIVE_NT_LAYOUT) {
  LinkInfoHead h;
  h.root_directory = load_pointer_le(layout, head + layout.link_info_root);
  h.name_length = 0;
  for (std::size_t i = 0; i < 4; ++i)
    h.name_length |= std::uint32_t(std::to_integer<std::uint8_t>(head[layout.link_info_name_length + i])) << (8 * i);
  h.name_offset = layout.link_info_name;
  return h;
}

// How the new name becomes a path.
enum class LinkTargetKind {
  Nothing,     // too short or too long: no record
  ObjectName,  // root directory and name, resolved like any object name
  BesideFile,  // a bare name: the directory of the renamed file, then the name
};

struct LinkTargetPlan {
  LinkTargetKind kind;
  std::size_t name_units;  // the units at the name offset that form the name
};

// Bytes of name that the buffer holds: the smaller of what is left after the
// fixed fields and FileNameLength. Nothing when the buffer cannot hold them.
constexpr std::optional<std::uint64_t> link_name_bytes(std::uint64_t information_length, const LinkInfoHead& head) {
  if (information_length < head.name_offset) return std::nullopt;
  const std::uint64_t room = information_length - head.name_offset;
  const std::uint32_t name_length = head.name_length;
  return room < name_length ? room : name_length;
}

// The decision over the buffer; `name` points at head.name_offset. Nothing when the
// name cannot be read.
template <class Units>
std::optional<LinkTargetPlan> plan_link_target(std::uint64_t information_length, const LinkInfoHead& head,
                                               const char16_t* name) {
  const auto bytes = link_name_bytes(information_length, head);
  if (!bytes) return LinkTargetPlan{LinkTargetKind::Nothing, 0};
  // Past 0xFFFF bytes neither form can be recorded (an object name is too
  // long, and so is a target built from more than 0x7FFF name units), so the
  // name is not even scanned.
  if (*bytes > MAX_OBJECT_NAME_BYTES) return LinkTargetPlan{LinkTargetKind::Nothing, 0};
  const std::size_t units = static_cast<std::size_t>(*bytes / 2);
  bool with_object_name = head.root_directory != 0 || units == 0;
  if (!with_object_name) {
    const std::size_t backslash = Units::find_last(name, units, u'\\', u'\\');
    if (backslash == UNREADABLE) return std::nullopt;
    with_object_name = backslash != 0;
  }
  return LinkTargetPlan{with_object_name ? LinkTargetKind::ObjectName : LinkTargetKind::BesideFile, units};
}

// For a bare name: the units of the renamed file's path up to and including
// its last `\` (only `\` counts), or nothing when it has none.
constexpr std::optional<std::size_t> directory_prefix_units(std::u16string_view file_path) {
  const std::size_t at = file_path.rfind(u'\\');
  if (at == std::u16string_view::npos) return std::nullopt;
  return at + 1;
}

// The built target's length, or nothing when it would be too long to record.
constexpr std::optional<std::size_t> beside_file_target_units(std::size_t prefix_units, std::size_t name_units) {
  if (name_units > MAX_BUILT_TARGET_UNITS || prefix_units > MAX_BUILT_TARGET_UNITS - name_units) return std::nullopt;
  return prefix_units + name_units;
}

}  // namespace quarn
