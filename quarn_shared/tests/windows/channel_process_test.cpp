// Every outcome of the open step, in a child process (channel_probe) whose
// exit code and standard error are checked, and several processes appending
// into one real channel file at once.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "quarn_shared/fatal.h"
#include "quarn_shared/ipc/channel_file.h"
#include "quarn_shared/ipc/channel_open.h"
#include "quarn_shared/ipc/channel_reader.h"
#include "support/child_process.h"
#include "support/crafted_channel.h"

namespace quarn {
namespace {

constexpr DWORD FAIL_FAST_STATUS = 0xC0000409;

std::filesystem::path probe_exe() { return test_support::own_directory() / L"channel_probe.exe"; }

using test_support::ChildOutcome;
using test_support::ChildProcess;
using Outcome = ChildOutcome;

ChildProcess start_probe(const test_support::TempDir& dir, const std::vector<std::wstring>& args, const std::string& name) {
  return ChildProcess(probe_exe(), args, dir.path(), name);
}

Outcome run_probe(const test_support::TempDir& dir, const std::vector<std::wstring>& args) {
  return start_probe(dir, args, "probe").finish();
}

ChannelTally read_channel(const std::filesystem::path& p, std::vector<ChannelSlot>* slots = nullptr,
                          std::vector<std::u16string>* paths = nullptr) {
  auto mapped = map_channel_file(p);
  if (auto* e = std::get_if<FileError>(&mapped)) {
    ADD_FAILURE() << e->message;
    return {};
  }
  const auto& file = std::get<MappedFile>(mapped);
  const auto reader = std::get<ChannelReader>(ChannelReader::over(file.bytes()));
  return reader.walk([&](const ChannelSlot& s) {
    if (slots) slots->push_back(s);
    if (paths && s.state == SlotState::Record) paths->push_back(s.path());
  });
}

void make_file(const std::filesystem::path& p, std::uint64_t size) {
  ASSERT_FALSE(create_sparse_file(p, size).has_value());
}

struct ProbeCase {
  const char* what;
  std::vector<std::wstring> args;
  bool terminates;
  std::string text;  // on stdout when it runs, on stderr when it terminates
};

TEST(ChannelProcess, EveryOutcomeOfTheOpenStep) {
  test_support::TempDir dir;
  const std::wstring d = dir.path().wstring();
  make_file(dir / "too-small", MIN_CHANNEL_SIZE - 1);
  make_file(dir / "too-large", MAX_CHANNEL_SIZE + 1);  // 4,831,838,224 bytes, sparse
  make_file(dir / "read-only", MIN_CHANNEL_SIZE + 4096);
  ASSERT_TRUE(SetFileAttributesW((dir / "read-only").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_FALSE(create_channel_file(dir / "overflowed", MIN_CHANNEL_SIZE + 4096).has_value());
  {
    std::fstream f(dir / "overflowed", std::ios::in | std::ios::out | std::ios::binary);
    const char flag[8] = {0, 0, 0, 0, 0, 0, 0, char(0x80)};
    f.write(flag, 8);
  }
  ASSERT_FALSE(create_channel_file(dir / "channel").has_value());

  std::filesystem::create_directory(dir / "a-directory");
  // Held open without sharing: the probe's open fails with a sharing violation.
  make_file(dir / "held", MIN_CHANNEL_SIZE + 4096);
  HANDLE held = CreateFileW((dir / "held").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  const ProbeCase cases[] = {
      {"missing file", {d + L"\\nothing", L"3"}, false, "untraced"},
      {"missing directory", {d + L"\\no-dir\\channel", L"3"}, false, "untraced"},
      {"too small", {d + L"\\too-small"}, true, std::string(MSG_CANNOT_HOLD)},
      {"too large", {d + L"\\too-large"}, true, std::string(MSG_CANNOT_HOLD)},
      {"access denied (a directory)", {d + L"\\a-directory"}, true, std::string(MSG_CANNOT_OPEN)},
      {"sharing violation", {d + L"\\held"}, true, std::string(MSG_CANNOT_OPEN)},
      {"odd byte count", {L"--odd", d + L"\\channel"}, true, std::string(MSG_PATH_NOT_C_STRING)},
      {"zero unit", {L"--nul", d + L"\\channel"}, true, std::string(MSG_PATH_NOT_C_STRING)},
      {"overflowed channel", {d + L"\\overflowed", L"3"}, false, "untraced"},
      {"a good channel", {d + L"\\channel"}, false, "open 1073741824\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = run_probe(dir, c.args);
    if (c.terminates) {
      EXPECT_EQ(o.exit_code, FAIL_FAST_STATUS) << std::hex << o.exit_code;
      EXPECT_NE(o.err.find(std::string(fatal_prefix())), std::string::npos) << o.err;
      EXPECT_NE(o.err.find(c.text), std::string::npos) << o.err;
      EXPECT_EQ(o.out, "");
    } else {
      EXPECT_EQ(o.exit_code, 0u) << o.err;
      EXPECT_EQ(o.err, "");
      EXPECT_EQ(o.out.substr(0, c.text.size()), c.text) << o.out;
    }
  }
  // The open messages carry the system's code after its text.
  EXPECT_NE(run_probe(dir, {d + L"\\a-directory"}).err.find("(os error 5)"), std::string::npos);
  EXPECT_NE(run_probe(dir, {d + L"\\held"}).err.find("(os error 32)"), std::string::npos);
  CloseHandle(held);

  // A read-only file may not be opened for writing. A privileged user under
  // Wine can write to it anyway; the row only holds where the attribute binds.
  HANDLE probe = CreateFileW((dir / "read-only").c_str(), GENERIC_READ | GENERIC_WRITE, 7, nullptr, OPEN_EXISTING,
                             0, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    const Outcome o = run_probe(dir, {d + L"\\read-only"});
    EXPECT_EQ(o.exit_code, FAIL_FAST_STATUS) << std::hex << o.exit_code;
    EXPECT_NE(o.err.find(std::string(MSG_CANNOT_OPEN)), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("(os error 5)"), std::string::npos) << o.err;
  } else {
    CloseHandle(probe);
    std::printf("note: the read-only attribute does not deny write access here; that row is not checked\n");
  }
  // The overflowed channel was left as it was.
  EXPECT_EQ(read_channel(dir / "overflowed").records, 0u);
}

TEST(ChannelProcess, SmallestChannelOpensAndTheFirstAppendOverflows) {
  test_support::TempDir dir;
  ASSERT_FALSE(create_channel_file(dir / "channel", MIN_CHANNEL_SIZE).has_value());
  const Outcome o = run_probe(dir, {(dir / "channel").wstring(), L"1"});
  EXPECT_EQ(o.exit_code, 0u) << o.err;
  EXPECT_EQ(o.out, "open 0\n");
  const ChannelTally t = read_channel(dir / "channel");
  EXPECT_TRUE(t.overflow);
  EXPECT_EQ(t.records, 0u);
}

std::filesystem::path probe32_exe() { return test_support::win32_bin_directory() / L"channel_probe.exe"; }

// Starts the probes and opens the gate once every one has opened the channel.
// A probe prints its state once it has opened the channel, and only then
// opens the gate's event: the event stays until every probe has ended. (The
// bound only keeps a probe that died early from hanging the test.)
std::vector<Outcome> run_gated(const test_support::TempDir& dir, const std::vector<std::filesystem::path>& programs,
                               const std::filesystem::path& channel, long each, long threads) {
  const std::wstring gate = L"quarn-probe-gate-" + std::to_wstring(GetCurrentProcessId());
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, gate.c_str());
  EXPECT_NE(event, nullptr);
  std::vector<ChildProcess> children;
  for (std::size_t p = 0; p < programs.size(); ++p)
    children.emplace_back(programs[p],
                          std::vector<std::wstring>{channel.wstring(), std::to_wstring(each), L"P" + std::to_wstring(p),
                                                    gate, std::to_wstring(threads)},
                          dir.path(), "probe" + std::to_string(p));
  for (std::size_t p = 0; p < programs.size(); ++p) {
    const auto out = dir / ("probe" + std::to_string(p) + ".out");
    for (int waited = 0; std::filesystem::file_size(out) == 0 && waited < 60000; waited += 5) Sleep(5);
  }
  SetEvent(event);
  std::vector<Outcome> outcomes;
  for (auto& c : children) outcomes.push_back(c.finish());
  CloseHandle(event);
  return outcomes;
}

TEST(ChannelProcess, ProcessesOfBothBitnessesWithThreadsAppendIntoOneChannel) {
  // 32-bit probes reach the channel through windows; 800,000 records pass the
  // first window of the index (524,288 slots) and many of the data area.
  ASSERT_TRUE(std::filesystem::exists(probe32_exe())) << probe32_exe() << ": build the win32 tree first";
  constexpr long EACH = 40000, THREADS = 4;
  const std::vector<std::filesystem::path> programs = {probe32_exe(), probe_exe(), probe32_exe(), probe_exe(),
                                                       probe32_exe()};
  test_support::TempDir dir;
  const auto channel = dir / "channel";
  ASSERT_FALSE(create_channel_file(channel).has_value());
  for (const Outcome& o : run_gated(dir, programs, channel, EACH, THREADS)) {
    EXPECT_EQ(o.exit_code, 0u) << o.err;
    EXPECT_EQ(o.out, "open 1073741824\n");
  }
  const std::uint64_t total = programs.size() * EACH * THREADS;
  std::vector<std::u16string> paths;
  const ChannelTally t = read_channel(channel, nullptr, &paths);
  EXPECT_FALSE(t.overflow);
  EXPECT_EQ(t.records, total);
  EXPECT_EQ(t.claimed, total);
  EXPECT_EQ(t.unpublished, 0u);
  EXPECT_EQ(t.damaged, 0u);
  std::set<std::u16string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), std::size_t(total));
  for (std::size_t p = 0; p < programs.size(); ++p)
    for (long th = 0; th < THREADS; ++th) {
      const std::wstring last = L"P" + std::to_wstring(p) + L"\\" + std::to_wstring(th) + L"\\" + std::to_wstring(EACH - 1);
      EXPECT_TRUE(distinct.count(std::u16string(last.begin(), last.end()))) << p << " " << th;
    }
}

TEST(ChannelProcess, ThirtyTwoBitProcessesInATinyChannelFlagItAndDamageNothing) {
  ASSERT_TRUE(std::filesystem::exists(probe32_exe())) << probe32_exe() << ": build the win32 tree first";
  constexpr std::uint64_t CAPACITY = 5000;
  test_support::TempDir dir;
  const auto channel = dir / "channel";
  ASSERT_FALSE(create_channel_file(channel, MIN_CHANNEL_SIZE + CAPACITY).has_value());
  for (const Outcome& o : run_gated(dir, {probe32_exe(), probe32_exe()}, channel, 500, 3)) {
    EXPECT_EQ(o.exit_code, 0u) << o.err;
    EXPECT_EQ(o.out, "open 5000\n");
  }
  std::vector<ChannelSlot> slots;  // their path bytes are gone with the mapping: sizes only
  std::vector<std::u16string> paths;
  const ChannelTally t = read_channel(channel, &slots, &paths);
  EXPECT_TRUE(t.overflow);
  EXPECT_EQ(t.damaged, 0u);
  EXPECT_GT(t.records, 100u);
  std::uint64_t bytes = 0;
  for (const ChannelSlot& s : slots) bytes += s.state == SlotState::Record ? s.size() : 0;
  for (const std::u16string& p : paths) EXPECT_EQ(p.substr(0, 1), u"P") << std::string(p.begin(), p.end());
  EXPECT_LE(bytes, CAPACITY);
  EXPECT_GT(bytes, CAPACITY - 300);  // less the space of appends stopped by the flag
}

// A 32-bit process whose address space is full cannot map the window its
// next record needs: the record is lost and the channel says so, and the
// process runs on.
TEST(ChannelProcess, ThirtyTwoBitProcessWithoutAddressSpaceFlagsTheChannel) {
  ASSERT_TRUE(std::filesystem::exists(probe32_exe())) << probe32_exe() << ": build the win32 tree first";
  test_support::TempDir dir;
  const auto channel = dir / "channel";
  ASSERT_FALSE(create_channel_file(channel).has_value());
  const Outcome o = ChildProcess(probe32_exe(), {L"--exhaust", channel.wstring(), L"100"}, dir.path(), "probe").finish();
  EXPECT_EQ(o.exit_code, 0u) << o.err;
  EXPECT_EQ(o.out, "open 1073741824\n");
  const ChannelTally t = read_channel(channel);
  EXPECT_TRUE(t.overflow);
  EXPECT_EQ(t.records, 0u);
  EXPECT_EQ(t.damaged, 0u);
}

TEST(ChannelProcess, SeveralProcessesAppendIntoOneChannel) {
  constexpr int PROCESSES = 4;
  constexpr int EACH = 20000;
  test_support::TempDir dir;
  const auto channel = dir / "channel";
  ASSERT_FALSE(create_channel_file(channel).has_value());
  // All probes open the channel, then wait at the gate, so that their appends overlap.
  for (const Outcome& o : run_gated(dir, std::vector<std::filesystem::path>(PROCESSES, probe_exe()), channel, EACH, 1))
    EXPECT_EQ(o.exit_code, 0u) << o.err;
  std::vector<std::u16string> paths;
  const ChannelTally t = read_channel(channel, nullptr, &paths);
  EXPECT_FALSE(t.overflow);
  EXPECT_EQ(t.records, std::uint64_t(PROCESSES * EACH));
  EXPECT_EQ(t.claimed, std::uint64_t(PROCESSES * EACH));
  EXPECT_EQ(t.unpublished, 0u);
  EXPECT_EQ(t.damaged, 0u);
  std::set<std::u16string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), std::size_t(PROCESSES * EACH));
  for (int p = 0; p < PROCESSES; ++p) {
    const std::wstring last = L"P" + std::to_wstring(p) + L"\\" + std::to_wstring(EACH - 1);
    EXPECT_TRUE(distinct.count(std::u16string(last.begin(), last.end()))) << p;
  }
}

}  // namespace
}  // namespace quarn
