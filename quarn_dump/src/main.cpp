// quarn_dump [--json] CHANNEL_FILE: prints every slot of a channel file and a
// summary. Exit 0 when the file is a channel, 1 when it is not or cannot be
// read, 2 for a wrong command line (a reader of files, not a command that
// runs another one: its codes are grep's and diff's, not env's).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "quarn_runner/listing.h"
#include "quarn_runner/records.h"
#include "quarn_version/version.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {

constexpr char USAGE[] =
    "usage: quarn_dump [--json] CHANNEL_FILE\n"
    "  Prints every slot of a channel file (as quarn_run --channel keeps it) and a\n"
    "  summary line.\n"
    "  --json      one JSON object per record instead of the listing\n"
    "  -h, --help  print this help and exit\n"
    "  --version   print quarn_dump's version and exit\n"
    "Exit status: 0 the file is a channel and was printed; 1 it is not one or\n"
    "cannot be read; 2 the command line is wrong.\n";

// A wrong command line: its one line, and where the usage is.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "quarn_dump: %s\nTry 'quarn_dump --help' for more information.\n", message.c_str());
  return 2;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "quarn_dump: %s\n", message.c_str());
  return 1;
}

#ifndef _WIN32
// A file made shorter while it is mapped (truncated by someone else) turns
// each read past its new end into SIGBUS. Such a read ends the dump with a
// message instead of the signal; only a fault inside the mapping is ours.
struct Watched {
  const std::byte* begin = nullptr;
  const std::byte* end = nullptr;
  std::string message;
} watched;

void on_bus_error(int, siginfo_t* info, void*) {
  const auto* at = static_cast<const std::byte*>(info->si_addr);
  if (at >= watched.begin && at < watched.end) {
    (void)!::write(2, watched.message.data(), watched.message.size());
    ::_exit(1);
  }
  // Not the mapping: the default action, once the fault repeats.
  ::signal(SIGBUS, SIG_DFL);
}

void watch_for_shrinking(const std::filesystem::path& path, std::span<const std::byte> bytes) {
  watched.begin = bytes.data();
  watched.end = bytes.data() + bytes.size();
  watched.message = "quarn_dump: " + path.string() +
                    ": the file became shorter while it was read (truncated by another program); stopped\n";
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
}
#endif

template <class Char>
int run(const std::vector<std::basic_string<Char>>& args) {
  bool json = false;
  std::vector<std::filesystem::path> files;
  bool options_done = false;
  // Options are ASCII: compared unit by unit, never narrowed.
  const auto is = [](const std::basic_string<Char>& a, std::string_view option) {
    return std::equal(a.begin(), a.end(), option.begin(), option.end(),
                      [](Char x, char y) { return x == static_cast<Char>(y); });
  };
  for (const auto& a : args) {
    if (!options_done && is(a, "--json")) {
      json = true;
    } else if (!options_done && (is(a, "--help") || is(a, "-h"))) {
      std::fputs(USAGE, stdout);
      return 0;
    } else if (!options_done && is(a, "--version")) {
      std::fputs("quarn_dump " QUARN_PRODUCT_VERSION "\n", stdout);
      return 0;
    } else if (!options_done && is(a, "--")) {
      options_done = true;
    } else if (!options_done && !a.empty() && a[0] == '-') {
      // Options are ASCII; anything else in the name is shown as '?'.
      std::string name;
      for (Char c : a) name += (c > 0 && c < 0x80) ? static_cast<char>(c) : '?';
      return usage_error("unknown option '" + name + "'");
    } else {
      files.emplace_back(a);
    }
  }
  if (files.size() != 1)
    return usage_error(files.empty() ? "no channel file given" : "one channel file at a time");
  auto read = quarn::runner::read_channel_records(files[0]);
  if (auto* e = std::get_if<quarn::runner::ApiError>(&read)) return fail(e->message);
  const auto& records = std::get<quarn::runner::ChannelRecords>(read);
#ifndef _WIN32
  watch_for_shrinking(files[0], records.file.bytes());
#endif
  quarn::runner::print_channel(records.reader, json ? quarn::runner::DumpFormat::Json : quarn::runner::DumpFormat::Text,
                               stdout);
  if (std::ferror(stdout)) return fail("cannot write the output");
  return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  // Exact bytes: JSON lines end in '\n', not "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::wstring> args(argv + 1, argv + argc);
  return run(args);
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return run(args);
}
#endif
