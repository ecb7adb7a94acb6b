// quarn_run --phase-times FILE: every process of a traced task, and
// quarn_run, appends its phase lines to the one file. Nothing else asks for
// them: a task's environment (QUARN_PHASE_TIMES, as it once was) writes none.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "e2e_support.h"

namespace e2e {
namespace {

std::wstring quarn_run() { return bin_dir() + L"\\quarn_run.exe"; }

// The fields stand in the order they have on a line after the leading word: "phase 120 probe
// dll-attach 3.5 0.2" gives pid 120 and ms 0.2.
struct Line {
  unsigned long pid;
  std::string program, phase;
  double start, ms;
};

std::vector<Line> parse(const std::string& text) {
  std::vector<Line> out;
  std::istringstream in(text);
  for (std::string s; std::getline(in, s);) {
    std::istringstream fields(s);
    std::string word;
    Line l{};
    // Extraction splits at white space, so a program name must hold none. A short or malformed
    // line sets the fail state checked below, yet is still added to the result.
    fields >> word >> l.pid >> l.program >> l.phase >> l.start >> l.ms;
    EXPECT_EQ(word, "phase") << s;
    EXPECT_FALSE(fields.fail()) << s;
    EXPECT_GE(l.ms, 0.0) << s;
    out.push_back(l);
  }
  return out;
}

TEST(PhaseTimes, EveryProcessAndTheRunnerWriteTheirPhases) {
  const std::wstring dir = work_dir();
  const std::wstring file = dir + L"\\phases.txt";
  const RunResult r = run({quarn_run(), L"--phase-times", file, L"--", probe(), L"spawn-w", L"exit", L"0"});
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  const auto lines = parse(read_file(file));
  std::map<unsigned long, std::set<std::string>> by_pid;
  for (const auto& l : lines) by_pid[l.pid].insert(l.phase);
  ASSERT_EQ(by_pid.size(), 3u) << "quarn_run, the probe and its child";
  int runners = 0, parents = 0, children = 0;
  for (const auto& [pid, phases] : by_pid) {
    if (phases.count("run-total")) {
      ++runners;
      for (const char* p : {"run-channel-create", "run-launch", "run-wait", "run-report", "kit-total", "kit-create",
                            "kit-read-child", "kit-restore-block"})
        EXPECT_TRUE(phases.count(p)) << p;
      // The probe's header page has room for the block: the data directory
      // goes with it, in the same write.
      EXPECT_FALSE(phases.count("kit-headers"));
      // The root's payload, too, goes with the restore block.
      EXPECT_FALSE(phases.count("kit-payload"));
      continue;
    }
    for (const char* p : {"dll-attach", "dll-restore", "dll-payload", "dll-channel", "dll-hooks", "dll-detach"})
      EXPECT_TRUE(phases.count(p)) << p;
    if (phases.count("hook-total")) {
      ++parents;
      // The payload the hook hands on goes with the restore block: no copy of its own.
      EXPECT_TRUE(phases.count("kit-restore-block"));
      EXPECT_FALSE(phases.count("kit-payload"));
    } else {
      ++children;
    }
  }
  EXPECT_EQ(runners, 1);
  EXPECT_EQ(parents, 1);
  EXPECT_EQ(children, 1);
}

TEST(PhaseTimes, NothingWithoutTheOption) {
  const std::wstring dir = work_dir();
  const std::wstring file = dir + L"\\phases.txt";
  const RunResult r = run({quarn_run(), L"--env", L"QUARN_PHASE_TIMES=0", L"--", probe(), L"spawn-w", L"exit", L"0"});
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
}

// The task's environment, the runner's own or what --env adds, asks for
// nothing: no process of the task writes a file that no record names.
TEST(PhaseTimes, NotFromTheTasksEnvironment) {
  const std::wstring dir = work_dir();
  const std::wstring own = dir + L"\\own.txt", given = dir + L"\\given.txt";
  SetEnvironmentVariableW(L"QUARN_PHASE_TIMES", own.c_str());
  const RunResult r = run({quarn_run(), L"--env", L"QUARN_PHASE_TIMES=" + given, L"--", probe(), L"spawn-w", L"exit", L"0"});
  SetEnvironmentVariableW(L"QUARN_PHASE_TIMES", nullptr);
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(GetFileAttributesW(own.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(given.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace e2e
