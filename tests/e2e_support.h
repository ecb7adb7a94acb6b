// What the end-to-end tests share: where the programs are, a fresh folder per
// test, running a program with its standard streams in files, and tracing one
// through quarn_run and reading back the channel it kept.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "quarn_shared/ipc/channel_reader.h"

namespace e2e {

struct Record {
  std::uint8_t mode;
  std::u16string path;
  bool operator==(const Record&) const = default;
};
void PrintTo(const Record& r, std::ostream* os);

// Helpers over UTF-16: tests spell paths as wide strings.
std::u16string u16(const std::wstring& s);
std::wstring wide(const std::u16string& s);
std::string utf8(const std::u16string& s);

std::wstring bin_dir();          // where quarn_run.exe, the DLL and quarn_probe.exe are
std::wstring probe();            // full path of quarn_probe.exe
std::wstring tracing_dll();      // full path of the DLL
std::wstring work_dir();         // made fresh and empty on a test's first call, named after it

struct RunResult {
  DWORD exit_code = 0;
  std::string out, err;
};
// Runs `command` (argv[0] first) with stdin from NUL and stdout/stderr in
// files, in `cwd` (the work folder when empty), and waits for it.
RunResult run(const std::vector<std::wstring>& command, const std::wstring& cwd = L"");

struct Traced : RunResult {
  std::vector<Record> records;
  quarn::ChannelTally tally;
};
// quarn_run --channel <work>\channel [options] -- command, then the channel.
Traced trace(const std::vector<std::wstring>& command, const std::vector<std::wstring>& options = {},
             const std::wstring& cwd = L"");

// The records strictly between the two marker queries that quarn_probe
// nt-ops makes in `dir`.
std::vector<Record> between_markers(const std::vector<Record>& records, const std::wstring& dir);

std::string read_file(const std::wstring& path);
std::string hex(const std::vector<std::byte>& bytes);

// The payload quarn_run gives every process for `channel`, as quarn_probe
// report prints it.
std::string expected_payload_hex(const std::wstring& channel);

bool contains(const std::vector<Record>& records, const Record& r);

}  // namespace e2e
