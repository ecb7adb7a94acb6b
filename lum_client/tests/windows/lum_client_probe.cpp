// A task for the pipe tests: connects through the environment like the addon
// does, runs the requests named on its command line and writes one line per
// request to the file given first (UTF-8), so that the test can compare what
// the client saw with what the runner logged.
//   lum_client_probe OUT get:NAME | get-untracked:NAME | prefix:Q | text:Q |
//                    ignore-in:PATH | ignore-out:PATH | hold:FILE | load-get:NAME ...
// hold:FILE writes OUT with the lines so far and waits (two minutes at most)
// until FILE exists, so that a test can act while the task runs. load-get
// makes a connection of its own for its query, as a second load() does.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "lum_client/ipc_client.h"
#include "lum_ipc_str/utf.h"

namespace {

std::string show(const std::u16string& s) { return lum_ipc_str::utf16_to_utf8_lossy(s); }

bool write_out(const wchar_t* path, const std::string& text) {
  HANDLE f = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(f);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::string out;
  auto client = lum_client::connect_from_env();
  if (!client) {
    out += "connect error: " + client.error() + "\n";
  } else {
    for (int i = 2; i < argc; ++i) {
      const std::string arg = lum_ipc_str::utf16_to_utf8_lossy(reinterpret_cast<const char16_t*>(argv[i]));
      const std::size_t colon = arg.find(':');
      const std::string op = arg.substr(0, colon), text = arg.substr(colon + 1);
      out += arg + " -> ";
      if (op == "get" || op == "get-untracked") {
        auto r = client.value()->get_env(text, op == "get");
        out += !r ? "error: " + r.error() : r.value() ? "'" + show(*r.value()) + "'" : std::string("absent");
      } else if (op == "prefix" || op == "text") {
        auto r = client.value()->get_envs(
            {op == "prefix" ? lum_client::EnvsQuery::Kind::Prefix : lum_client::EnvsQuery::Kind::Text, text}, true);
        if (!r) {
          out += "error: " + r.error();
        } else {
          std::vector<std::string> pairs;
          for (const auto& [name, value] : r.value()) pairs.push_back(show(name) + "=" + show(value));
          std::sort(pairs.begin(), pairs.end());
          for (std::size_t k = 0; k < pairs.size(); ++k) out += (k ? ";" : "") + pairs[k];
        }
      } else if (op == "ignore-in" || op == "ignore-out") {
        auto r = op == "ignore-in" ? client.value()->ignore_input(text) : client.value()->ignore_output(text);
        out += r ? "ok" : "error: " + r.error();
      } else if (op == "load-get") {
        auto own = lum_client::connect_from_env();
        if (!own) {
          out += "connect error: " + own.error();
        } else {
          auto r = own.value()->get_env(text, true);
          out += !r ? "error: " + r.error() : r.value() ? "'" + show(*r.value()) + "'" : std::string("absent");
        }
      } else if (op == "hold") {
        if (!write_out(argv[1], out)) return 3;
        const std::u16string file = lum_ipc_str::utf8_to_utf16_lossy(text);
        int waited = 0;
        while (GetFileAttributesW(reinterpret_cast<const wchar_t*>(file.c_str())) == INVALID_FILE_ATTRIBUTES &&
               waited < 120000) {
          Sleep(20);
          waited += 20;
        }
        out += waited < 120000 ? "ok" : "timed out";
      } else {
        out += "unknown";
      }
      out += "\n";
    }
  }
  return write_out(argv[1], out) ? 0 : 3;
}
