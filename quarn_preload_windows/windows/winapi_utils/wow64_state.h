// What a 32-bit process on 64-bit Windows needs to know to record a name the
// way the system will take it (convert/wow64_redirect.h): that it is such a
// process, the system's folder, and whether the calling thread has switched
// the redirection off (Wow64DisableWow64FsRedirection). In a 64-bit process
// there is nothing to know and nothing is looked at.
#pragma once

#include <string_view>

namespace quarn {

#if defined(_WIN64)

inline void wow64_state_init() {}
inline std::u16string_view wow64_system_folder() { return {}; }
inline bool wow64_thread_redirects() { return false; }

#else

// Process attach, before any hook exists: read once, never changed.
void wow64_state_init();

// The system's folder (C:\windows) when this process's names under it are
// redirected at all; empty otherwise.
std::u16string_view wow64_system_folder();

// Whether the calling thread's names are redirected now. Keeps the thread's
// last error and status.
bool wow64_thread_redirects();

#endif

}  // namespace quarn
