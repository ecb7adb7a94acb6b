// Writes a small channel file the way a task would fill it: the runner's side
// creates the file, the tracing side opens it through ChannelWriter::open and
// appends records with the real append. For scripts/demo.sh.
//
//   quarn_demo_writer CHANNEL_FILE
#include <windows.h>

#include <cstdio>
#include <string>

#include "quarn_shared/ipc/channel.h"
#include "quarn_shared/ipc/channel_file.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: quarn_demo_writer CHANNEL_FILE\n", stderr);
    return 2;
  }
  const std::filesystem::path file = argv[1];
  if (auto e = quarn::create_channel_file(file)) {
    std::fprintf(stderr, "quarn_demo_writer: %s\n", e->message.c_str());
    return 1;
  }
  const std::wstring name = file.wstring();
  const auto w = quarn::ChannelWriter::open(reinterpret_cast<const std::byte*>(name.data()), name.size() * 2);

  struct Access {
    quarn::AccessMode mode;
    std::u16string path;
  };
  const Access accesses[] = {
      {quarn::AccessMode::Read, u"\\??\\C:\\windows\\system32\\kernel32.dll"},
      {quarn::AccessMode::Read, u"\\\\?\\C:\\project\\package.json"},
      {quarn::AccessMode::ReadDir, u"\\\\?\\C:\\project\\src"},
      {quarn::AccessMode::CreateDir, u"\\??\\C:\\project\\out"},
      {quarn::AccessMode::Write, u"\\??\\C:\\project\\out\\app.js"},
      {quarn::AccessMode::ReadWrite, u"\\??\\C:\\project\\out\\app.js.map"},
      {quarn::AccessMode::RenameTarget, u"\\??\\C:\\project\\out\\final.js"},
      // Names need not be well-formed UTF-16; the reader keeps them exact.
      {quarn::AccessMode::Write, std::u16string(u"\\??\\C:\\tmp\\odd-") + char16_t(0xD800) + u".txt"},
      {quarn::AccessMode::ReadDir, u""},
  };
  for (const auto& a : accesses) w.append_record(a.mode, a.path.data(), a.path.size());
  return 0;
}
