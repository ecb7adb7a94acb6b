// 32-bit processes in a traced task: a 32-bit root, chains that change
// bitness at every step, Wine's 32-bit cmd.exe beside its 64-bit one, many
// 32-bit writers at once, a full channel, the runner's placement service for
// the 64-bit children of 32-bit processes, and a helper or service that fails. The 32-bit
// programs and DLL come from the win32 tree (quarn_probe32.exe and
// quarn_preload_windows32.dll beside this tree's programs).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "e2e_support.h"
#include "kit_core/kit_settings.h"

namespace e2e {
namespace {

using enum quarn::AccessMode;

std::wstring probe32() { return bin_dir() + L"\\quarn_probe32.exe"; }

class Bitness : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::wstring& file : {probe32(), bin_dir() + L"\\quarn_preload_windows32.dll"})
      ASSERT_NE(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES)
          << utf8(u16(file)) << " is missing: build the win32 tree first (scripts/dev test does)";
  }
};

std::string traced_report(const std::wstring& channel) { return "dll=1 payload=" + expected_payload_hex(channel) + "\n"; }

std::wstring marker(const std::wstring& dir, int step) { return dir + L"\\marker-" + std::to_wstring(step); }

// Each process writes its marker and starts the next, of the other bitness:
// every one is traced, with the runner's payload byte for byte, and what each
// writes is in the channel.
TEST_F(Bitness, ChainOfAlternatingBitnessIsTracedThroughout) {
  struct Case {
    const char* what;
    std::vector<std::wstring> programs;  // the root first
  } cases[] = {
      {"64 -> 32 -> 64 -> 32", {probe(), probe32(), probe(), probe32()}},
      {"32 -> 64 -> 32 -> 64", {probe32(), probe(), probe32(), probe()}},
      {"created suspended: 64 -> 32 -> 64", {probe(), L"suspended:" + probe32(), L"suspended:" + probe()}},
      {"created suspended: 32 -> 64 (through the helper) -> 32", {probe32(), L"suspended:" + probe(), probe32()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring dir = work_dir();
    for (int step = 0; step < 4; ++step) DeleteFileW(marker(dir, step).c_str());
    std::vector<std::wstring> command = {c.programs[0], L"chain", dir, L"0"};
    command.insert(command.end(), c.programs.begin() + 1, c.programs.end());
    const Traced t = trace(command);
    // 94: a suspended child ran before it was resumed.
    ASSERT_EQ(t.exit_code, 0u) << t.err;
    for (int step = 0; step < int(c.programs.size()); ++step) {
      SCOPED_TRACE(step);
      EXPECT_EQ(read_file(marker(dir, step)), traced_report(dir + L"\\channel"));
      EXPECT_TRUE(contains(t.records, {Write, u16(L"\\??\\" + marker(dir, step))}));
    }
    EXPECT_FALSE(t.tally.overflow);
    EXPECT_EQ(t.tally.unpublished, 0u);
    EXPECT_EQ(t.tally.damaged, 0u);
  }
}

// The helper that a 32-bit parent starts for its 64-bit child is the
// tracer's process, not the task's: what its start touches (its image, the
// folders Wine looks through on the way) is not recorded, so the parent
// writes exactly the records a 64-bit parent writes for the same child.
TEST_F(Bitness, AThirtyTwoBitParentRecordsWhatA64BitParentRecordsForItsChild) {
  const std::wstring dir = work_dir();
  std::vector<Record> seen[2];
  const std::wstring parents[] = {probe(), probe32()};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(utf8(u16(parents[k])));
    for (int step = 0; step < 2; ++step) DeleteFileW(marker(dir, step).c_str());
    const Traced t = trace({parents[k], L"chain", dir, L"0", probe()});
    ASSERT_EQ(t.exit_code, 0u) << t.err;
    EXPECT_FALSE(t.tally.overflow);
    // Wine's own 32-bit start-up looks for libgcc_s_dw2-1.dll (see the cmd.exe
    // case), and the 32-bit parent's own system DLLs are the SysWOW64 ones
    // (recorded there) where the 64-bit parent's are System32's.
    for (Record r : t.records) {
      if (r.path.ends_with(u"\\libgcc_s_dw2-1.dll")) continue;
      const std::u16string wow64 = u"\\??\\C:\\windows\\SysWOW64\\";
      if (k == 1 && r.path.starts_with(wow64)) r.path.replace(0, wow64.size(), u"\\??\\C:\\windows\\system32\\");
      seen[k].push_back(r);
    }
  }
  EXPECT_TRUE(contains(seen[0], {Write, u16(L"\\??\\" + marker(dir, 1))}));
  EXPECT_EQ(seen[1], seen[0]);
}

// A 32-bit program as the task's root gives the records a 64-bit one gives.
TEST_F(Bitness, ThirtyTwoBitRootGivesEveryRecord) {
  const std::wstring dir = work_dir();
  const Traced t = trace({probe32(), L"nt-ops", dir});
  ASSERT_EQ(t.exit_code, 0u) << t.err;
  EXPECT_EQ(between_markers(t.records, dir),
            quarn::test_support::nt_ops_records(u16(L"\\??\\" + dir), u16(L"\\\\?\\" + dir)));
  EXPECT_FALSE(t.tally.overflow);
  EXPECT_EQ(t.tally.damaged, 0u);
}

// The records of what the task touches in its folder.
std::vector<Record> under(const std::vector<Record>& records, const std::wstring& dir) {
  std::vector<Record> out;
  const std::u16string nt = u16(L"\\??\\" + dir), final_path = u16(L"\\\\?\\" + dir);
  for (const Record& r : records)
    if (r.path.starts_with(nt) || r.path.starts_with(final_path)) out.push_back(r);
  return out;
}

TEST_F(Bitness, Wow64CmdCopiesAndListsWithTheRecordsOfTheNativeOne) {
  std::vector<Record> seen[2];
  const wchar_t* cmds[] = {L"C:\\windows\\system32\\cmd.exe", L"C:\\windows\\syswow64\\cmd.exe"};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(utf8(u16(cmds[k])));
    const std::wstring dir = work_dir() + L"\\" + std::to_wstring(k);
    CreateDirectoryW(dir.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW((bin_dir() + L"\\quarn_run.exe").c_str(), (dir + L"\\a.txt").c_str(), FALSE));
    const Traced t = trace({cmds[k], L"/c", L"copy a.txt b.txt & dir /b"}, {}, dir);
    ASSERT_EQ(t.exit_code, 0u) << t.err;
    EXPECT_NE(t.out.find("b.txt"), std::string::npos) << t.out;
    EXPECT_FALSE(t.tally.overflow);
    // The folders differ by name only. Wine's own 32-bit zlib1.dll looks for
    // libgcc_s_dw2-1.dll along the search path, this folder too: a real
    // lookup, but Wine's, not the command's.
    for (Record r : under(t.records, dir)) {
      if (r.path.ends_with(u"\\libgcc_s_dw2-1.dll")) continue;
      const std::size_t at = r.path.find(u16(dir));
      r.path.replace(at, dir.size(), u"<dir>");
      seen[k].push_back(r);
    }
  }
  EXPECT_FALSE(seen[0].empty());
  EXPECT_EQ(seen[1], seen[0]);
}

// Many 32-bit writers at once (each reaching the channel through windows of
// the file): every attempt is there exactly once and whole.
TEST_F(Bitness, ThirtyTwoBitProcessesAndThreadsAreExactlyCounted) {
  expect_load_counted_exactly(probe32(), 4, 4, 2000);
}

// A data area far too small for what 32-bit writers record: the channel says
// records were lost, and every record it holds is whole.
TEST_F(Bitness, ThirtyTwoBitWritersInATinyChannelFlagItWithoutDamage) {
  const std::wstring dir = work_dir();
  const Traced t = trace({probe32(), L"load", L"2", L"3", L"200", dir}, {L"--channel-size", L"536875024"});
  ASSERT_EQ(t.exit_code, 0u) << t.err;
  EXPECT_TRUE(t.tally.overflow);
  EXPECT_EQ(t.tally.damaged, 0u);
  EXPECT_FALSE(t.records.empty());
  std::uint64_t bytes = 0;
  for (const Record& r : t.records) bytes += 9 + 2 * r.path.size();
  EXPECT_LE(bytes, 4096u);
  EXPECT_NE(t.err.find("lost"), std::string::npos) << t.err;
}

std::wstring wide_hex(const std::vector<std::uint8_t>& bytes) {
  const std::string h = quarn::test_support::hex(bytes);
  return std::wstring(h.begin(), h.end());
}

// The names of the phases every process of a run noted (the phase-times
// lines: "phase <pid> <program> <name> <start> <duration>").
std::vector<std::string> phase_names(const std::string& text) {
  std::vector<std::string> names;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string phase, pid, program, name;
    if (words >> phase >> pid >> program >> name) names.push_back(program + " " + name);
  }
  return names;
}

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// quarn_run offers its placement service: a 32-bit process has its 64-bit
// child given the DLL by the runner over the pipe, and starts no helper
// process for it.
TEST_F(Bitness, ThirtyTwoBitParentsAskTheRunnerForTheir64BitChildren) {
  const std::wstring dir = work_dir();
  const std::wstring phases = dir + L"\\phases";
  const Traced t = trace({probe32(), L"repeat", L"3", probe(), L"report", dir + L"\\report"}, {L"--phase-times", phases});
  ASSERT_EQ(t.exit_code, 0u) << t.err;
  EXPECT_EQ(read_file(dir + L"\\report"), traced_report(dir + L"\\channel"));
  const std::vector<std::string> names = phase_names(read_file(phases));
  EXPECT_EQ(std::count(names.begin(), names.end(), "quarn_probe32.exe kit-placement"), 3) << read_file(phases);
  EXPECT_EQ(std::count(names.begin(), names.end(), "quarn_run.exe kit-placement-serve"), 3) << read_file(phases);
  EXPECT_FALSE(has(names, "quarn_probe32.exe kit-helper")) << read_file(phases);
}

// Several 32-bit processes at once, each starting 64-bit children one after
// another: the service serves one connection at a time, and every creation
// that waits for the pipe is served all the same.
TEST_F(Bitness, ThirtyTwoBitParentsAtOnceAreAllServed) {
  const std::wstring dir = work_dir();
  const Traced t = trace({probe(), L"parallel", L"4", probe32(), L"repeat", L"5", probe(), L"open", dir + L"\\child"});
  ASSERT_EQ(t.exit_code, 0u) << t.out << t.err;
  EXPECT_EQ(std::count(t.records.begin(), t.records.end(), Record{Read, u16(L"\\??\\" + dir + L"\\child")}), 20);
}

// A runner that offers no placement service (here the probe's stand-in,
// with the kit's default settings or none): a 32-bit process starts the
// helper process for its 64-bit child, which runs with the DLL.
TEST_F(Bitness, WithoutAPlacementServiceTheHelperProcessPlacesTheDll) {
  const std::wstring dir = work_dir();
  const std::wstring channel = dir + L"\\no-channel", phases = dir + L"\\phases";
  const std::string payload = expected_payload_hex(channel);
  // No settings at all; the defaults; the defaults with phase times, which
  // show that the helper ran (only the runner's settings ask for them).
  kit::KitSettings timed;
  timed.phase_times = u16(phases);
  const std::wstring cases[] = {std::wstring(L""), wide_hex(kit::encode_kit_settings({})),
                                wide_hex(kit::encode_kit_settings(timed))};
  for (const std::wstring& settings : cases) {
    SCOPED_TRACE(utf8(u16(settings)));
    DeleteFileW(marker(dir, 1).c_str());
    DeleteFileW(phases.c_str());
    const RunResult r = run({probe(), L"launch-kit", tracing_dll(), std::wstring(payload.begin(), payload.end()),
                             settings, probe32(), L"chain", dir, L"0", probe()});
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(read_file(marker(dir, 1)), traced_report(channel));
  }
  EXPECT_TRUE(has(phase_names(read_file(phases)), "quarn_probe32.exe kit-helper")) << read_file(phases);
}

// The helper that a 32-bit process starts for a 64-bit child fails, ends
// without a report, or hangs (a fault the runner's kit settings ask for, as
// only a test's runner does): the creation fails with the helper's error and
// the child never runs. So does a placement service that cannot be reached.
TEST_F(Bitness, AFailingHelperOrServiceNeverLeavesAnUntracedChild) {
  struct Case {
    const char* what;
    kit::KitSettings settings;
    DWORD error;
  } cases[] = {
      {"the helper reports an error", {2000, kit::HelperFault::fail, 0, u""}, ERROR_GEN_FAILURE},
      {"the helper ends without a report: its exit code", {2000, kit::HelperFault::exit, 0, u""}, ERROR_PROCESS_ABORTED},
      {"the helper hangs", {2000, kit::HelperFault::hang, 0, u""}, ERROR_TIMEOUT},
      {"no service on the pipe named", {2000, kit::HelperFault::none, 0, u"\\\\.\\pipe\\quarn-no-such-service"},
       ERROR_FILE_NOT_FOUND},
  };
  const std::wstring dir = work_dir();
  const std::wstring channel = dir + L"\\no-channel";
  const std::string payload = expected_payload_hex(channel);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFileW(marker(dir, 0).c_str());
    DeleteFileW(marker(dir, 1).c_str());
    const RunResult r = run({probe(), L"launch-kit", tracing_dll(), std::wstring(payload.begin(), payload.end()),
                             wide_hex(kit::encode_kit_settings(c.settings)), probe32(), L"chain", dir, L"0", probe()});
    // 91: the parent's CreateProcessW failed.
    EXPECT_EQ(r.exit_code, 91u) << r.out << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find_first_of("\r\n")), "error=" + std::to_string(c.error));
    EXPECT_EQ(read_file(marker(dir, 0)), traced_report(channel));
    EXPECT_EQ(GetFileAttributesW(marker(dir, 1).c_str()), INVALID_FILE_ATTRIBUTES) << "the child ran";
  }
}

// The runner's placement service serves the processes of its task only: a
// 32-bit process outside the task that names the service's pipe is refused,
// and its 64-bit child never runs.
TEST_F(Bitness, ThePlacementServiceRefusesAProcessOutsideTheTask) {
  const std::wstring dir = work_dir();
  const std::wstring settings_file = dir + L"\\settings", ready = dir + L"\\ready";
  auto runner = start({bin_dir() + L"\\quarn_run.exe", L"--", probe(), L"kit-settings", settings_file, L"hang", ready});
  ASSERT_EQ(runner.start_error(), "");
  const bool started = wait_for_file(ready);
  const std::string settings = started ? read_file(settings_file) : "";
  RunResult r;
  if (!settings.empty()) {
    const std::string payload = expected_payload_hex(dir + L"\\no-channel");
    r = run({probe(), L"launch-kit", tracing_dll(), std::wstring(payload.begin(), payload.end()),
             std::wstring(settings.begin(), settings.end()), probe32(), L"chain", dir, L"0", probe()});
  }
  // The task ends with its runner.
  TerminateProcess(runner.native_handle(), 1);
  runner.finish();
  ASSERT_TRUE(started);
  ASSERT_FALSE(settings.empty()) << "the task's processes carry the kit's settings";
  EXPECT_EQ(r.exit_code, 91u) << r.out << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find_first_of("\r\n")), "error=" + std::to_string(ERROR_ACCESS_DENIED));
  EXPECT_EQ(GetFileAttributesW(marker(dir, 1).c_str()), INVALID_FILE_ATTRIBUTES) << "the child ran";
}

// quarn_run refuses a 32-bit program only when the 32-bit DLL is not beside
// the 64-bit one, and says which file is missing.
TEST_F(Bitness, ThirtyTwoBitProgramWithoutThe32BitDllIsRefusedClearly) {
  const std::wstring dir = work_dir();
  for (const wchar_t* file : {L"quarn_run.exe", L"quarn_preload_windows.dll"})
    ASSERT_TRUE(CopyFileW((bin_dir() + L"\\" + file).c_str(), (dir + L"\\" + file).c_str(), FALSE));
  const RunResult r = run({dir + L"\\quarn_run.exe", probe32(), L"exit", L"0"});
  EXPECT_EQ(r.exit_code, 126u);
  const std::string message = "quarn_run: cannot trace '" + utf8(u16(probe32())) +
                              "': it is a 32-bit program, and the 32-bit tracing DLL '" + utf8(u16(dir)) +
                              "\\quarn_preload_windows32.dll' is not there";
  EXPECT_EQ(r.err.substr(0, r.err.find_first_of("\r\n")), message);
  // A 64-bit program runs as before.
  EXPECT_EQ(run({dir + L"\\quarn_run.exe", probe(), L"exit", L"0"}).exit_code, 0u);
}

// A runner in a folder whose name the 8-bit code page cannot write passes the
// DLL under the folder's short name; the DLL's own name stays long, so that
// its 32-bit twin is still found beside it.
TEST_F(Bitness, ThirtyTwoBitRootUnderAFolderWithoutAnEightBitName) {
  const std::wstring dir = work_dir() + L"\\bin-\u03b4\u03bf\u03ba";
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
  for (const wchar_t* file : {L"quarn_run.exe", L"quarn_preload_windows.dll", L"quarn_preload_windows32.dll"})
    ASSERT_TRUE(CopyFileW((bin_dir() + L"\\" + file).c_str(), (dir + L"\\" + file).c_str(), FALSE));
  const std::wstring report = work_dir() + L"\\report";
  const RunResult r = run({dir + L"\\quarn_run.exe", probe32(), L"report", report});
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(read_file(report).substr(0, 6), "dll=1 ") << read_file(report);
}

// The helper loads the 64-bit DLL from the system's folder, so a 32-bit
// process reaches a 64-bit child only with the DLL named by a full path; a
// bare name fails the creation at once.
TEST_F(Bitness, ABareDllNameDoesNotReachAChildThroughTheHelper) {
  work_dir();
  const RunResult r = run({probe32(), L"launch", L"quarn_preload_windows.dll", L"-", probe(), L"exit", L"0"});
  EXPECT_EQ(r.exit_code, 91u) << r.out;
  EXPECT_EQ(r.out.substr(0, r.out.find_first_of("\r\n")), "error=" + std::to_string(ERROR_MOD_NOT_FOUND));
}

// A 32-bit process's names under the system's folder are recorded where the
// system takes them (System32 is SysWOW64 to it, Sysnative the real
// System32), except in the folders it leaves in place and on a thread that
// switched the redirection off; a 64-bit process's as given.
TEST_F(Bitness, ThirtyTwoBitNamesUnderTheSystemFolderAreRecordedWhereTheyLead) {
  work_dir();
  const std::vector<std::wstring> names = {L"C:\\windows\\system32\\kernel32.dll",
                                           L"C:\\windows\\system32\\drivers\\etc\\hosts",
                                           L"C:\\windows\\Sysnative\\kernel32.dll", L"--no-redirection",
                                           L"C:\\windows\\system32\\user32.dll"};
  const auto records_of = [&](const std::wstring& program) {
    std::vector<std::wstring> command = {program, L"open"};
    command.insert(command.end(), names.begin(), names.end());
    const Traced t = trace(command);
    EXPECT_EQ(t.exit_code, 0u) << t.err;
    EXPECT_FALSE(t.tally.overflow);
    std::vector<std::u16string> seen;
    for (const Record& r : t.records)
      if (r.mode == Read && (r.path.ends_with(u"\\kernel32.dll") || r.path.ends_with(u"\\hosts") ||
                             r.path.ends_with(u"\\user32.dll")) &&
          r.path.starts_with(u"\\??\\C:\\windows\\"))
        seen.push_back(r.path);
    return seen;
  };
  // The loader's own look-ups come first; the probe's are the last ones.
  const auto last = [](std::vector<std::u16string> v, std::size_t n) {
    return std::vector<std::u16string>(v.end() - std::min(n, v.size()), v.end());
  };
  EXPECT_EQ(last(records_of(probe32()), 4), (std::vector<std::u16string>{
                                                u"\\??\\C:\\windows\\SysWOW64\\kernel32.dll",
                                                u"\\??\\C:\\windows\\system32\\drivers\\etc\\hosts",
                                                u"\\??\\C:\\windows\\System32\\kernel32.dll",
                                                u"\\??\\C:\\windows\\system32\\user32.dll",
                                            }));
  EXPECT_EQ(last(records_of(probe()), 4), (std::vector<std::u16string>{
                                              u"\\??\\C:\\windows\\system32\\kernel32.dll",
                                              u"\\??\\C:\\windows\\system32\\drivers\\etc\\hosts",
                                              u"\\??\\C:\\windows\\Sysnative\\kernel32.dll",
                                              u"\\??\\C:\\windows\\system32\\user32.dll",
                                          }));
}

// A successful creation leaves the thread's last error and last status as
// the unhooked CreateProcessW leaves them, for all four pairs of bitness: the
// kit's work on the child after the creation (memory below 2 GB for a 32-bit
// one, the helper) must not show through.
TEST_F(Bitness, ASuccessfulCreationLeavesTheLastErrorOfTheUnhookedOne) {
  const std::wstring dir = work_dir();
  const std::wstring file = dir + L"\\error";
  for (const std::wstring& parent : {probe(), probe32()}) {
    for (const std::wstring& child : {probe(), probe32()}) {
      SCOPED_TRACE(utf8(u16(parent + L" -> " + child)));
      ASSERT_EQ(run({parent, L"creation-error", file, child}).exit_code, 0u);
      const std::string unhooked = read_file(file);
      DeleteFileW(file.c_str());
      const Traced t = trace({parent, L"creation-error", file, child});
      ASSERT_EQ(t.exit_code, 0u) << t.err;
      EXPECT_EQ(read_file(file), unhooked);
      EXPECT_FALSE(t.tally.overflow);
      DeleteFileW(file.c_str());
    }
  }
}

}  // namespace
}  // namespace e2e
