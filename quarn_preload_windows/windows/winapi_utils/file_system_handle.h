// Whether a handle can lead to a file. A hook whose path cannot be had loses
// a record only when the call could reach the file system: a handle to a
// file or directory (a disk, a network share), or to an object-manager
// directory or symbolic link, under which a relative name can reach a file
// through the links of \??\ and \Device. A null, closed or unrelated handle
// (an event, a pipe, a console, the null device) reaches no file: the call
// fails or touches no file, and nothing is lost. docs/lost-records.md states the rule.
#pragma once

#include <windows.h>

namespace quarn {

// Keeps the thread's last error and status: a hook must leave it as the call left it.
bool reaches_file_system(HANDLE handle);

// An object-manager symbolic link (\??\C:, say): the system parses a name
// under it in the link's target, even one that begins with a backslash.
bool is_symbolic_link_object(HANDLE handle);

}  // namespace quarn
