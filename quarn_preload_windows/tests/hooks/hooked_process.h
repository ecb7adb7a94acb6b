// The test process as a traced process: a real channel, a scratch folder, and
// every hook of the table installed through the kit on the real functions,
// recording into the channel as process attach hands it to them.
#pragma once

#include <windows.h>

#include <string>

#include "support/channel_fixture.h"

namespace quarn::test {

using test_support::channel;
using test_support::narrow;
using test_support::Record;
using test_support::TestChannel;
using test_support::u16;

// Z:\...\hooks_scratch, made empty before the hooks go in.
const std::wstring& scratch();
// The spellings the system hands the hooks: \??\<scratch>\rel (object names
// from the Windows file functions) and \\?\<scratch>\rel (handle paths).
std::u16string nt_path(const std::wstring& rel);
std::u16string handle_path(const std::wstring& rel);

// Whether the system itself reports the path of `handle` (Wine 8's
// GetFinalPathNameByHandleW gives ERROR_MORE_DATA for any path past MAX_PATH,
// whatever the buffer): where it cannot, the hooks record nothing.
bool system_resolves(HANDLE handle);

// Makes an empty file or a directory below the scratch folder.
void make_file(const std::wstring& rel);
void make_dir(const std::wstring& rel);

}  // namespace quarn::test
