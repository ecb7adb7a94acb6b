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
#include "support/child_process.h"
#include "support/files.h"
#include "support/probe_records.h"
#include "support/records.h"

namespace e2e {

using quarn::test_support::between_markers;
using quarn::test_support::hex;
using quarn::test_support::read_file;
using quarn::test_support::Record;
using quarn::test_support::u16;
using quarn::test_support::utf8;
using quarn::test_support::wide;
using quarn::test_support::write_text;

std::wstring bin_dir();          // where quarn_run.exe, the DLL and quarn_probe.exe are
std::wstring probe();            // full path of quarn_probe.exe
std::wstring tracing_dll();      // full path of the DLL
std::wstring work_dir();         // made fresh and empty on a test's first call, named after it

using RunResult = quarn::test_support::ChildOutcome;
// Runs `command` (argv[0] first) with stdin from NUL and stdout/stderr in
// files, in `cwd` (the work folder when empty), and waits for it.
RunResult run(const std::vector<std::wstring>& command, const std::wstring& cwd = L"");

// The same in two steps, for a test that acts on the process while it runs:
// finish() waits for it and collects what it wrote.
quarn::test_support::ChildProcess start(const std::vector<std::wstring>& command, const std::wstring& cwd = L"");

// Waits (at most 60 s) until `path` exists.
bool wait_for_file(const std::wstring& path);

struct Traced : RunResult {
  std::vector<Record> records;
  quarn::ChannelTally tally;
};
// quarn_run --channel <work>\channel [options] -- command, then the channel.
Traced trace(const std::vector<std::wstring>& command, const std::vector<std::wstring>& options = {},
             const std::wstring& cwd = L"");
// A test's own runner: quarn_probe launch-kit starts `command` with the DLL,
// a payload naming a fresh channel <work>\channel and the kit's settings
// `kit_settings` (encoded); then the channel.
Traced trace_with_kit_settings(const std::vector<std::uint8_t>& kit_settings, const std::vector<std::wstring>& command);



// The payload quarn_run gives every process for `channel`, as quarn_probe
// report prints it.
std::string expected_payload_hex(const std::wstring& channel);

bool contains(const std::vector<Record>& records, const Record& r);

// What `quarn_probe load PROCESSES THREADS OPENS DIR` asks for: every
// \??\DIR\missing-pP-T-I once, sorted; and the paths of `records` in that
// family, sorted, with the check that each is a Read.
std::vector<std::u16string> load_probe_paths(const std::wstring& dir, int processes, int threads, int opens);
std::vector<std::u16string> load_probe_records(const std::vector<Record>& records, const std::wstring& dir);

// Traces `program load PROCESSES THREADS OPENS DIR` (quarn_probe of either
// bitness) and checks that the run ended well, nothing was lost or damaged,
// and every attempt is there exactly once.
void expect_load_counted_exactly(const std::wstring& program, int processes, int threads, int opens);

}  // namespace e2e
