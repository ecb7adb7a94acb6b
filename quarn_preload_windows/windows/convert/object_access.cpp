#include "windows/convert/object_access.h"

#include <algorithm>
#include <cstddef>
#include <cwchar>

#include "windows/convert/link_target.h"
#include "windows/convert/name_record.h"
#include "windows/convert/object_name.h"
#include "windows/convert/trim_wildcard.h"
#include "windows/convert/wow64_redirect.h"
#include "windows/winapi_utils/file_system_handle.h"
#include "windows/winapi_utils/final_path.h"
#include "windows/winapi_utils/guarded_read.h"
#include "windows/winapi_utils/path_combine.h"
#include "quarn_shared/windows/last_error.h"
#include "windows/winapi_utils/process_heap.h"
#include "windows/winapi_utils/wow64_state.h"

namespace quarn {
namespace {

// The system's structures as this process's callers lay them out, the layout
// of our own width in nt_layout.h: the fields read below.
constexpr const NtLayout& LAYOUT = NATIVE_NT_LAYOUT;
static_assert(sizeof(void*) == LAYOUT.pointer && sizeof(HANDLE) == LAYOUT.pointer);
static_assert(sizeof(UNICODE_STRING) == LAYOUT.unicode_string_size);
static_assert(offsetof(UNICODE_STRING, Buffer) == LAYOUT.unicode_string_buffer);
static_assert(sizeof(OBJECT_ATTRIBUTES) == LAYOUT.object_attributes_size);
static_assert(offsetof(OBJECT_ATTRIBUTES, RootDirectory) == LAYOUT.object_attributes_root);
static_assert(offsetof(OBJECT_ATTRIBUTES, ObjectName) == LAYOUT.object_attributes_name);
static_assert(offsetof(FILE_RENAME_INFORMATION, RootDirectory) == LAYOUT.link_info_root);
static_assert(offsetof(FILE_RENAME_INFORMATION, FileNameLength) == LAYOUT.link_info_name_length);
static_assert(offsetof(FILE_RENAME_INFORMATION, FileName) == LAYOUT.link_info_name);
static_assert(offsetof(FILE_LINK_INFORMATION, RootDirectory) == LAYOUT.link_info_root);
static_assert(offsetof(FILE_LINK_INFORMATION, FileNameLength) == LAYOUT.link_info_name_length);
static_assert(offsetof(FILE_LINK_INFORMATION, FileName) == LAYOUT.link_info_name);

// Every read of the caller's OBJECT_ATTRIBUTES, UNICODE_STRING and name units
// goes through the guarded reader: an unreadable argument gives no record and
// the call goes on to the system, which rejects it with its own status.
struct ObjectName {
  HANDLE root;
  const char16_t* units;
  std::size_t count;  // 0: absent
  std::size_t star;   // 1 + the index of its last `*`, 0 if none
};

bool read_object_name(const OBJECT_ATTRIBUTES* oa, ObjectName& out) {
  if (oa == nullptr) return false;
  struct {
    HANDLE root;
    const UNICODE_STRING* name;
  } fields;
  if (!guarded_load(fields, reinterpret_cast<const std::byte*>(oa) + offsetof(OBJECT_ATTRIBUTES, RootDirectory)))
    return false;
  out.root = fields.root;
  out.units = nullptr;
  out.count = 0;
  out.star = 0;
  if (fields.name == nullptr) return true;
  UNICODE_STRING name;
  if (!guarded_load(name, fields.name)) return false;
  const auto scan = scan_object_name<GuardedUnits>(reinterpret_cast<const char16_t*>(name.Buffer), name.Length);
  if (!scan) return false;
  out.units = reinterpret_cast<const char16_t*>(name.Buffer);
  out.count = scan->units;
  out.star = scan->star;
  return true;
}

// The resolution calls Windows functions that set the thread's last error
// and last status: KeepLastError puts both back on the way out.

// An access that the call can make but whose path we cannot have: the record
// is lost, and the channel must say so. The rule for handles is
// reaches_file_system; a call that cannot reach a file loses nothing.
void lost(const ChannelWriter& writer) { writer.set_overflow(); }
void lost_if_file_system(const ChannelWriter& writer, HANDLE handle) {
  if (reaches_file_system(handle)) lost(writer);
}

// The path of a handle into `out`, or false, having flagged the loss when the
// handle could reach a file.
bool resolve_handle(const ChannelWriter& writer, HANDLE handle, WidePathBuf& out) {
  if (final_path_of_handle(handle, out) == 0) return true;
  lost_if_file_system(writer, handle);
  return false;
}

// A path in memory that is ours (a resolved or joined path).
void append_own_path(const ChannelWriter& writer, AccessMode mode, std::u16string_view path) {
  const TrimmedView t = trim_wildcard(path, mode);
  append_units<GuardedUnits>(writer, t.mode, t.path.data(), t.path.size());
}

}  // namespace

bool record_redirected_name(const ChannelWriter& writer, AccessMode mode, const char16_t* units, std::size_t count,
                            bool trim) {
  const std::u16string_view folder = wow64_system_folder();
  if (folder.empty()) return false;
  // Enough of the name to decide: \??\, the folder, \System32\ and the
  // longest folder the system leaves in place.
  char16_t head[MAX_PATH + 32];
  const std::size_t head_units = std::min<std::size_t>(count, std::min<std::size_t>(folder.size() + 30, std::size(head)));
  if (quarn_guarded_copy(head, units, 2 * head_units) != 0) return false;
  const auto rewrite = wow64_rewrite({head, head_units}, folder);
  if (!rewrite || !wow64_thread_redirects()) return false;
  WidePathBuf path;
  const std::size_t total = count - rewrite->length + rewrite->replacement.size();
  path.reserve(total);
  std::copy_n(head, rewrite->at, path.data());
  std::copy(rewrite->replacement.begin(), rewrite->replacement.end(), path.data() + rewrite->at);
  const std::size_t rest = count - rewrite->at - rewrite->length;
  // Unreadable now: the call itself fails on it, nothing to record.
  if (quarn_guarded_copy(path.data() + rewrite->at + rewrite->replacement.size(),
                         units + rewrite->at + rewrite->length, 2 * rest) != 0)
    return true;
  path.set_size(total);
  if (trim)
    append_own_path(writer, mode, path.view());
  else
    append_units<GuardedUnits>(writer, mode, path.data(), path.size());
  return true;
}

namespace {

void record_name(const ChannelWriter& writer, AccessMode mode, const ObjectName& name) {
  if (name.count != 0) {
    char16_t head[2];
    const std::size_t head_units = std::min<std::size_t>(name.count, 2);
    if (quarn_guarded_copy(head, name.units, 2 * head_units) != 0) return;
    if (is_stand_alone({head, head_units})) {
      // Under a root that is a symbolic link even \x is parsed in the link's
      // target: the name is not the path. Other roots refuse such a name, so
      // only this rare form pays for a look at the root.
      if (name.root != nullptr && head[0] == u'\\' && is_symbolic_link_object(name.root)) {
        lost(writer);
        return;
      }
      if (record_redirected_name(writer, mode, name.units, name.count, true)) return;
      append_scanned_name<GuardedUnits>(writer, mode, name.units, {name.count, name.star});
      return;
    }
  }
  const KeepLastError keep;
  WidePathBuf root;
  if (!resolve_handle(writer, name.root, root)) return;
  if (name.count == 0) {
    append_own_path(writer, mode, root.view());
    return;
  }
  root.terminate();
  // The name's NUL-terminated copy: in place up to 260 units, on the heap
  // only past that.
  WidePathBuf relative;
  relative.reserve(name.count + 1);
  if (quarn_guarded_copy(relative.data(), name.units, 2 * name.count) != 0) return;
  relative.set_size(name.count);
  relative.terminate();
  // The join resolves `.` and `..` against the root's path. When it fails
  // (a result past its length limit, no memory, or a system without the
  // function) we cannot know the path the system will use: rather than a
  // guess, the loss is flagged.
  PWSTR joined = nullptr;
  const HRESULT hr =
      path_alloc_combine(reinterpret_cast<PCWSTR>(root.data()), reinterpret_cast<PCWSTR>(relative.data()), &joined);
  if (hr == S_OK && joined != nullptr)
    append_own_path(writer, mode, {reinterpret_cast<const char16_t*>(joined), std::wcslen(joined)});
  else
    lost(writer);
  if (joined != nullptr) LocalFree(joined);
}

// An OBJECT_ATTRIBUTES of our own for a name that we pass on to
// record_object_access.
void record_built_name(const ChannelWriter& writer, AccessMode mode, HANDLE root, const char16_t* units,
                       std::size_t count) {
  UNICODE_STRING name;
  name.Length = name.MaximumLength = static_cast<USHORT>(2 * count);
  name.Buffer = const_cast<PWSTR>(reinterpret_cast<const wchar_t*>(units));
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &name, 0, root, nullptr);
  record_object_access(writer, mode, &oa);
}

}  // namespace

void record_handle_access(const ChannelWriter& writer, AccessMode mode, HANDLE file_handle) {
  if (!writer.is_open()) return;
  const KeepLastError keep;
  WidePathBuf path;
  if (!resolve_handle(writer, file_handle, path)) return;
  append_own_path(writer, mode, path.view());
}

void record_opened_by_id(const ChannelWriter& writer, AccessMode mode, NTSTATUS status, const HANDLE* file_handle,
                         const OBJECT_ATTRIBUTES* object_attributes) {
  if (!writer.is_open()) return;
  if (status >= 0) {
    HANDLE opened = nullptr;
    // The handle is the caller's output; a call that succeeded wrote it.
    if (file_handle != nullptr && guarded_load(opened, file_handle)) record_handle_access(writer, mode, opened);
    return;
  }
  // A refused open by id names no path we could record; it still probed the
  // volume that the root lies on, as an open of a missing name would.
  ObjectName name;
  if (read_object_name(object_attributes, name)) lost_if_file_system(writer, name.root);
}

void record_object_access(const ChannelWriter& writer, AccessMode mode, const OBJECT_ATTRIBUTES* object_attributes) {
  if (!writer.is_open()) return;
  ObjectName name;
  if (!read_object_name(object_attributes, name)) return;
  record_name(writer, mode, name);
}

void record_link_target(const ChannelWriter& writer, AccessMode mode, AccessMode source_mode, HANDLE file_handle,
                        const void* information, ULONG information_length) {
  if (!writer.is_open()) return;
  if (information == nullptr || information_length < LAYOUT.link_info_name) return;
  std::byte head_bytes[MAX_LINK_INFO_NAME_OFFSET];
  if (quarn_guarded_copy(head_bytes, information, LAYOUT.link_info_name) != 0) return;
  const LinkInfoHead head = decode_link_info_head(head_bytes, LAYOUT);
  const auto* name = reinterpret_cast<const char16_t*>(static_cast<const std::byte*>(information) + head.name_offset);
  const auto plan = plan_link_target<GuardedUnits>(information_length, head, name);
  if (!plan) return;
  switch (plan->kind) {
    case LinkTargetKind::Nothing:
      // A name too long for any record: a new name on the file system that
      // we cannot give (the system may still refuse it; a false flag only
      // costs a run).
      lost_if_file_system(writer, file_handle);
      return;
    case LinkTargetKind::ObjectName:
      record_handle_access(writer, source_mode, file_handle);
      record_built_name(writer, mode, reinterpret_cast<HANDLE>(head.root_directory), name, plan->name_units);
      return;
    case LinkTargetKind::BesideFile: {
      // The one resolution of the handle gives the source's record and the
      // directory of the new name.
      const KeepLastError keep;
      WidePathBuf file_path;
      if (!resolve_handle(writer, file_handle, file_path)) return;
      append_own_path(writer, source_mode, file_path.view());
      const auto prefix = directory_prefix_units(file_path.view());
      const auto total = prefix ? beside_file_target_units(*prefix, plan->name_units) : std::nullopt;
      if (!total) {
        lost(writer);
        return;
      }
      WidePathBuf target;
      target.reserve(*total);
      std::copy_n(file_path.data(), *prefix, target.data());
      if (quarn_guarded_copy(target.data() + *prefix, name, 2 * plan->name_units) != 0) return;
      record_built_name(writer, mode, nullptr, target.data(), *total);
      return;
    }
  }
}

}  // namespace quarn
