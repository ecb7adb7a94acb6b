// Recording an access: an OBJECT_ATTRIBUTES or an open handle becomes the
// path of one access record, appended through the writer the caller hands in.
// These run inside intercepted calls: they never fail towards the caller,
// never change its arguments, and leave the thread's last error as it was.
// Where no path can be had, nothing is recorded; where the call could still
// reach a file (docs/lost-records.md), the channel's overflow flag says that
// a record is missing.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstddef>

#include "quarn_shared/access_record.h"
#include "quarn_shared/ipc/channel.h"

namespace quarn {

// The path of an open handle.
void record_handle_access(const ChannelWriter& writer, AccessMode mode, HANDLE file_handle);

// The path that an OBJECT_ATTRIBUTES names: a stand-alone name as given
// (straight from the caller's buffer), else the root directory's path, joined
// with the relative name if there is one.
void record_object_access(const ChannelWriter& writer, AccessMode mode, const OBJECT_ATTRIBUTES* object_attributes);

// An open by file id (FILE_OPEN_BY_FILE_ID), after the call: its name is the
// id's bytes, not a path, so the path is taken from the handle the call
// returned. A refused open on a file-system root is a loss.
void record_opened_by_id(const ChannelWriter& writer, AccessMode mode, NTSTATUS status, const HANDLE* file_handle,
                         const OBJECT_ATTRIBUTES* object_attributes);

// The new name that a FILE_RENAME_INFORMATION or FILE_LINK_INFORMATION buffer
// gives for the file open as `file_handle`, with `mode`; and first the file
// itself, its source, by the handle's path with `source_mode`. Neither is
// recorded when the buffer cannot be read or is too short for its fixed
// fields (the system refuses such a call).
void record_link_target(const ChannelWriter& writer, AccessMode mode, AccessMode source_mode, HANDLE file_handle,
                        const void* information, ULONG information_length);

// In a 32-bit process on 64-bit Windows, a name of the caller's that the
// system sends elsewhere (under the system's folder, convert/wow64_redirect.h)
// is recorded as where it leads, after trim_wildcard when `trim`; true when
// this recorded it (or found it unreadable), false when the name stands as
// given and the caller records it itself.
bool record_redirected_name(const ChannelWriter& writer, AccessMode mode, const char16_t* units, std::size_t count,
                            bool trim);

}  // namespace quarn
