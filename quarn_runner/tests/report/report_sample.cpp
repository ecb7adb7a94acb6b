// A generated task's report: a tree of processes like a build's (a shell,
// a build tool, compilers, a linker), RECORDS records over sources, headers
// probed on include paths (most of them absent), objects written, and a few
// files whose names try to break out of the page. The manifest comes from
// the real reduction over the same records.
//
//   quarn_report_sample OUT.html RECORDS
//
// Beside OUT.html it writes OUT.html.expect.json: what the browser test
// looks for (the processes' images, a file to search for and its readers).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "quarn_runner/listing.h"
#include "quarn_runner/manifest.h"
#include "quarn_runner/report.h"
#include "quarn_shared/access_record.h"

namespace {

using quarn::AccessMode;
namespace manifest = quarn::runner::manifest;
namespace report = quarn::runner::report;

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Names a page must show as text and never run: the end of the data
// element, a comment opening, markup, the two separators, a lone surrogate.
const std::u16string HOSTILE[] = {
    u"C:\\src\\</script><script>alert(1)</script>.h",
    u"C:\\src\\<!--<script>alert(2)//.h",
    u"C:\\src\\</SCRIPT >&amp;<img src=x onerror=alert(3)>.h",
    u"C:\\src\\line\u2028sep\u2029para.h",
    std::u16string(u"C:\\src\\lone") + char16_t(0xD800) + u".h",
    u"C:\\src\\quote\"back\\slash'.h",
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quarn_report_sample OUT.html RECORDS\n");
    return 2;
  }
  const std::string out_path = argv[1];
  const std::uint64_t wanted = std::strtoull(argv[2], nullptr, 10);

  // cmd.exe runs the build tool, which runs 16 compilers and a linker.
  std::vector<report::ReportProcess> processes;
  const std::uint64_t t0 = 133800000000000000ull;  // a FILETIME in 2025
  auto process = [&](std::uint32_t pid, std::uint32_t parent, const std::string& image, const std::string& args,
                     std::uint64_t start_ms, std::uint64_t ms, std::uint32_t code) {
    report::ReportProcess p;
    p.pid = pid;
    p.parent = parent;
    p.bits = 64;
    p.image = u16("C:\\tools\\" + image);
    p.command_line = u16(image + " " + args);
    p.start = t0 + start_ms * 10000;
    p.end = p.start + ms * 10000;
    p.exit_code = code;
    processes.push_back(p);
  };
  process(1000, report::NO_PROCESS, "cmd.exe", "/c build.cmd", 0, 9000, 0);
  process(1001, 0, "make.exe", "-j16 all", 20, 8950, 0);
  const std::uint32_t compilers = 16;
  for (std::uint32_t i = 0; i < compilers; ++i)
    process(1002 + i, 1, "cl.exe", "/c src\\pkg" + std::to_string(i) + "\\*.c", 40 + 300 * i, 2500 + 37 * i, 0);
  process(1002 + compilers, 1, "link.exe", "/out:app.exe obj\\*.obj", 8000, 900, 0);
  const std::uint32_t linker = 2 + compilers;

  report::ReportBuilder builder(processes);
  manifest::Reduction reduction(manifest::Settings{});
  auto record = [&](std::uint32_t p, AccessMode mode, const std::u16string& path) {
    builder.add(p, std::uint8_t(mode), path);
    reduction.add(std::uint8_t(mode), path);
  };

  // The file the browser test searches for, read by two compilers.
  const std::u16string needle = u"C:\\src\\shared\\needle_config.h";
  record(2, AccessMode::Read, needle);
  record(3, AccessMode::Read, u"\\??\\C:\\src\\shared\\needle_config.h");
  for (const auto& name : HOSTILE) record(4, AccessMode::Read, name);
  record(0, AccessMode::Read, u"\\??\\C:\\src\\build.cmd");
  record(report::NO_PROCESS, AccessMode::Read, u"C:\\windows\\system32\\kernelbase.dll");

  // Then the bulk: each compiler reads its sources and the shared headers,
  // probes the include paths, writes objects; the linker reads the objects.
  std::uint64_t n = 0;
  const std::uint64_t per = wanted / (compilers + 1) + 1;
  for (std::uint32_t c = 0; c < compilers && builder.records() < wanted; ++c) {
    const std::string pkg = "C:\\src\\pkg" + std::to_string(c) + "\\";
    for (std::uint64_t k = 0; k < per && builder.records() < wanted; ++k, ++n) {
      const std::uint64_t file = k / 8;
      switch (k % 8) {
        case 0: record(2 + c, AccessMode::Read, u16(pkg + "mod" + std::to_string(file % 4000) + ".c")); break;
        case 1: record(2 + c, AccessMode::Read, u16("C:\\src\\include\\h" + std::to_string(file % 3000) + ".h")); break;
        case 2:
          record(2 + c, AccessMode::Read, u16("C:\\sdk\\include\\missing\\h" + std::to_string(file % 3000) + ".h"));
          break;
        case 3: record(2 + c, AccessMode::ReadDir, u16(pkg)); break;
        case 4:
          record(2 + c, AccessMode::Write, u16("C:\\obj\\pkg" + std::to_string(c) + "\\mod" + std::to_string(file % 4000) + ".obj"));
          break;
        default: record(2 + c, AccessMode::Read, u16("C:\\sdk\\lib\\crt" + std::to_string(file % 500) + ".h")); break;
      }
    }
  }
  for (; builder.records() + 1 < wanted; ++n)
    record(linker, AccessMode::Read, u16("C:\\obj\\pkg" + std::to_string(n % compilers) + "\\mod" + std::to_string(n % 4000) + ".obj"));
  record(linker, AccessMode::Write, u"C:\\out\\app.exe");

  // Whatever sits under \missing\ was looked for and not there.
  const auto probe = [](std::u16string_view path) {
    return path.find(u"\\missing\\") != std::u16string_view::npos ? manifest::PathState::Absent
                                                                    : manifest::PathState::File;
  };
  const manifest::Manifest m = reduction.finish({}, probe, 0);
  report::ReportTask task;
  task.command_line = u"cmd.exe /c build.cmd";
  task.exit_code = 0;
  const std::string page = builder.page(m, task);
  std::ofstream(out_path, std::ios::binary) << page;

  std::string expect = "{\"processes\":[\"cmd.exe\",\"make.exe\",\"cl.exe\",\"link.exe\"],\"process_count\":" +
                       std::to_string(processes.size() + 1) + ",\"search\":\"needle_config\",\"file\":";
  quarn::runner::append_json_string(expect, needle);
  expect += ",\"readers\":[\"cl.exe [1002]\",\"cl.exe [1003]\"],\"hostile\":[";
  for (std::size_t i = 0; i < std::size(HOSTILE); ++i) {
    if (i) expect += ',';
    quarn::runner::append_json_string(expect, HOSTILE[i]);
  }
  expect += "]}\n";
  std::ofstream(out_path + ".expect.json", std::ios::binary) << expect;
  std::printf("%llu records, %zu distinct paths, %zu bytes\n", (unsigned long long)builder.records(),
              builder.distinct_paths(), page.size());
  return 0;
}
