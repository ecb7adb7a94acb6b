// The process table under a real tree of 64- and 32-bit processes: Wine's
// cmd.exe of both widths and quarn_probe of both, traced through quarn_run
// --processes. Every record names its process, the tree is the one the
// commands made, each process has its image, command line, bitness and exit
// code, and the start-up payload each process got is still the runner's,
// byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "e2e_support.h"

namespace e2e {
namespace {

struct Listed {
  std::uint32_t index = 0;
  std::string parent;  // a number or "null"
  int bits = 0;
  std::string image;
  std::string command_line;
  std::string exit_code;
};

std::wstring probe32() { return bin_dir() + L"\\quarn_probe32.exe"; }

std::string json_path(const std::wstring& path) {
  std::string out;
  for (char c : utf8(u16(path))) {
    if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

TEST(Processes, ATreeOfBothWidthsIsListedWithEveryRecordsProcess) {
  ASSERT_NE(GetFileAttributesW(probe32().c_str()), INVALID_FILE_ATTRIBUTES)
      << "build the win32 tree first (scripts/dev test does)";
  const std::wstring dir = work_dir();
  const std::wstring listing = dir + L"\\listing.jsonl";
  const std::wstring manifest = dir + L"\\manifest.json";
  // cmd (64) -> quarn_probe32 -> quarn_probe (64), and cmd (64) -> cmd (32).
  // No quotes: cmd.exe would get them escaped for a C runtime's parser (the
  // test's folders have no blanks).
  const std::wstring script = probe32() + L" chain " + dir + L" 0 " + probe() +
                              L" & C:\\windows\\syswow64\\cmd.exe /c exit 7 & exit 3";
  const Traced t = trace({L"C:\\windows\\system32\\cmd.exe", L"/c", script}, {L"--processes", L"--json", L"-o", listing, L"--manifest", manifest});
  ASSERT_EQ(t.exit_code, 3u) << t.err;
  EXPECT_EQ(t.err, "");
  EXPECT_FALSE(t.tally.overflow);

  std::istringstream lines(read_file(listing));
  const std::regex record(R"re(^\{"slot":\d+,"mode":"(\w+)","path":"(.*)","process":(\d+|null)\}$)re");
  const std::regex process(
      R"re(^\{"process":(\d+),"pid":\d+,"parent":(\d+|null),"parent_pid":\d+,"bits":(32|64),"image":"(.*)","command_line":"(.*)","start":"[^"]+","end":("[^"]+"|null),"exit_code":(\d+|null)\}$)re");
  std::size_t records = 0;
  std::map<std::string, std::string> writer_of;  // written path -> process
  std::vector<Listed> processes;
  std::string summary;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, record)) {
      ++records;
      EXPECT_NE(m[3], "null") << line;
      if (m[1] == "Write") writer_of[m[2]] = m[3];
    } else if (std::regex_match(line, m, process)) {
      processes.push_back({std::uint32_t(std::stoul(m[1])), m[2], std::stoi(m[3]), m[4], m[5], m[7]});
      EXPECT_NE(m[6], "null") << line;
    } else if (line.starts_with("{\"processes\":")) {
      summary = line;
    }
  }
  EXPECT_EQ(records, t.records.size());
  EXPECT_EQ(summary, R"({"processes":4,"unwritten":0,"no_entry":0,"strings_cut":false,"unowned_slots":0,"damaged":0,)"
                     R"("unreadable_entries":0,"unreadable_owners":0})");
  ASSERT_EQ(processes.size(), 4u);

  // By image: the root cmd, the 32-bit cmd, the two probes.
  auto find = [&](const std::string& image) -> const Listed* {
    for (const Listed& p : processes)
      if (p.image == image) return &p;
    ADD_FAILURE() << "no process " << image;
    return nullptr;
  };
  const Listed* cmd = find(R"(C:\\windows\\system32\\cmd.exe)");
  const Listed* cmd32 = find(R"(C:\\windows\\syswow64\\cmd.exe)");
  const Listed* p32 = find(json_path(probe32()));
  const Listed* p64 = find(json_path(probe()));
  ASSERT_TRUE(cmd && cmd32 && p32 && p64);
  EXPECT_EQ(cmd->parent, "null");
  EXPECT_EQ(cmd->bits, 64);
  EXPECT_EQ(cmd->exit_code, "3");
  EXPECT_EQ(cmd32->parent, std::to_string(cmd->index));
  EXPECT_EQ(cmd32->bits, 32);
  EXPECT_EQ(cmd32->exit_code, "7");
  EXPECT_EQ(cmd32->command_line, R"(C:\\windows\\syswow64\\cmd.exe /c exit 7 )");
  EXPECT_EQ(p32->parent, std::to_string(cmd->index));
  EXPECT_EQ(p32->bits, 32);
  EXPECT_EQ(p32->exit_code, "0");
  EXPECT_EQ(p64->parent, std::to_string(p32->index));
  EXPECT_EQ(p64->bits, 64);
  EXPECT_EQ(p64->exit_code, "0");

  // The manifest's section: the same four processes with what each did, and
  // every input with its readers; the markers are outputs of their probes.
  const std::string m = read_file(manifest);
  EXPECT_NE(m.find("\"complete\": true"), std::string::npos) << m;
  const std::regex use(R"re(^      \{"process": (\d+), "pid": \d+, "parent": (\d+|null), "bits": (32|64), "image": "(.*)", "command_line": ".*", "exit_code": (\d+|null), "inputs": (\d+), "outputs": (\d+)\},?$)re");
  const std::regex readers(R"re(^      \{"path": ".*", "read_by": \[[\d, ]*\]\},?$)re");
  const std::regex input(R"re(^    \{"path": ".*", "state": .*\},?$)re");
  std::istringstream mlines(m);
  std::map<std::string, std::pair<int, int>> counts;  // image -> inputs, outputs
  int reader_lines = 0, input_lines = 0;
  bool in_inputs = false;
  for (std::string line; std::getline(mlines, line);) {
    if (line == "  \"inputs\": [") in_inputs = true;
    if (line == "  ],") in_inputs = false;
    std::smatch u;
    if (std::regex_match(line, u, use)) counts[u[4]] = {std::stoi(u[6]), std::stoi(u[7])};
    if (std::regex_match(line, readers)) ++reader_lines;
    if (in_inputs && std::regex_match(line, input)) ++input_lines;
  }
  EXPECT_EQ(counts.size(), 4u) << m;
  EXPECT_GT(input_lines, 0);
  EXPECT_EQ(reader_lines, input_lines) << m;
  EXPECT_GE(counts[json_path(probe32())].second, 1) << m;
  EXPECT_GE(counts[json_path(probe())].second, 1) << m;
  EXPECT_GT(counts[R"(C:\\windows\\system32\\cmd.exe)"].first, 0) << m;

  // Each probe's marker is written by that probe, and the payload it found is
  // the runner's own: the table's payload is beside it, not in it.
  for (auto [step, who] : {std::pair{0, p32}, std::pair{1, p64}}) {
    const std::wstring marker = dir + L"\\marker-" + std::to_wstring(step);
    EXPECT_EQ(writer_of[json_path(L"\\??\\" + marker)], std::to_string(who->index)) << step;
    EXPECT_EQ(read_file(marker), "dll=1 payload=" + expected_payload_hex(dir + L"\\channel") + "\n");
  }
}

}  // namespace
}  // namespace e2e
