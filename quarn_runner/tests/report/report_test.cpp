// The report's data: records counted per path and process, spellings of one
// file joined, the manifest's states on them, and a page out of which no
// path can break.
#include <gtest/gtest.h>

#include <string>

#include "json_check.h"
#include "quarn_runner/manifest.h"
#include "quarn_runner/report.h"
#include "quarn_shared/access_record.h"
#include "quarn_shared/ipc/channel.h"
#include "support/crafted_channel.h"

namespace {

using quarn::AccessMode;
namespace manifest = quarn::runner::manifest;
namespace report = quarn::runner::report;

std::vector<report::ReportProcess> two_processes() {
  report::ReportProcess root;
  root.pid = 10;
  root.image = u"C:\\windows\\system32\\cmd.exe";
  root.command_line = u"cmd /c child";
  root.start = 116444736000000000ull + 10000 * 1000;  // 1 s after 1970
  root.end = root.start + 10000 * 250;
  root.exit_code = 3;
  report::ReportProcess child = root;
  child.pid = 11;
  child.parent = 0;
  child.end.reset();
  child.exit_code.reset();
  return {root, child};
}

// What lies between the data element's tags.
std::string embedded(const std::string& page) {
  const std::string open = "<script type=\"application/json\" id=\"quarn-report-data\">";
  const std::size_t begin = page.find(open);
  EXPECT_NE(begin, std::string::npos);
  const std::size_t from = begin + open.size();
  return page.substr(from, page.find("</script>", from) - from);
}

TEST(Report, CountsEachProcessPerFileWithTheManifestsStates) {
  report::ReportBuilder builder(two_processes());
  builder.add(0, std::uint8_t(AccessMode::Read), u"\\??\\C:\\w\\a.txt");
  builder.add(1, std::uint8_t(AccessMode::Write), u"C:\\W\\A.TXT");  // the same file
  builder.add(0, std::uint8_t(AccessMode::Read), u"\\??\\C:\\w\\gone.h");
  builder.add(0, std::uint8_t(AccessMode::Read), u"\\??\\C:\\w\\a.txt");
  builder.add(7, std::uint8_t(AccessMode::ReadDir), u"C:\\w");  // no such process
  builder.add(0, 99, u"C:\\not-a-mode");
  EXPECT_EQ(builder.records(), 5u);

  manifest::Manifest m;
  m.inputs = {{u"C:\\w\\a.txt", manifest::PathState::File, true}, {u"C:\\w\\gone.h", manifest::PathState::Absent}};
  m.outputs = {{u"C:\\w\\a.txt", manifest::PathState::File}};
  m.listed = {u"C:\\w"};
  report::ReportTask task;
  task.command_line = u"cmd /c child";
  task.exit_code = 3;
  const std::string json = builder.data_json(m, task);
  EXPECT_EQ(quarn::test_support::json_error(json), "");

  // Nodes C:, w, a.txt, gone.h; a.txt an input changed by the task (1 | 128)
  // and an output file (1 << 3), gone.h an absent input, w listed (64).
  EXPECT_NE(json.find("\"nodes\":{\"parent\":[-1,0,1,1],\"name\":[\"C:\",\"w\",\"a.txt\",\"gone.h\"],"
                      "\"state\":[0,64,137,3]}"),
            std::string::npos)
      << json;
  // (node, process, Read, Write, ReadWrite, ReadDir, RenameTarget, CreateDir);
  // the record of no known process counts under process 2, one past the list.
  EXPECT_NE(json.find("\"touches\":[2,0,2,0,0,0,0,0,2,1,0,1,0,0,0,0,3,0,1,0,0,0,0,0,1,2,0,0,0,1,0,0]"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"unknown_process\":true"), std::string::npos);
  EXPECT_NE(json.find("{\"pid\":10,\"parent\":null,\"bits\":0,\"image\":\"C:\\\\windows\\\\system32\\\\cmd.exe\","
                      "\"command_line\":\"cmd /c child\",\"start\":1000,\"end\":1250,\"exit_code\":3}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"parent\":0,\"bits\":0,\"image\":\"C:\\\\windows\\\\system32\\\\cmd.exe\",\"command_line\":"
                      "\"cmd /c child\",\"start\":1000,\"end\":null,\"exit_code\":null}"),
            std::string::npos);
  EXPECT_NE(json.find("\"format\":\"quarn-report\",\"version\":1,"), std::string::npos);
}

// Records counted as the reduction folds them in land on the node of their
// manifest entry: a short name, a volume's device name and the long drive
// spelling of one file are one node with the entry's state, not a node each
// (the records' own spellings would make them three).
TEST(Report, EverySpellingOfAFileIsItsManifestEntrysNode) {
  quarn::test_support::ZeroRegion region(quarn::test_support::channel_size(4096));
  quarn::ChannelWriter w;
  ASSERT_EQ(quarn::ChannelWriter::from_region(region.data(), region.size(), w), quarn::RegionCheck::Ok);
  const struct {
    AccessMode mode;
    std::u16string_view path;
    std::uint32_t process;
  } records[] = {
      {AccessMode::Read, u"\\??\\C:\\PROGRA~1\\x.txt", 0},
      {AccessMode::Write, u"\\Device\\HarddiskVolume3\\Program Files\\x.txt", 1},
      {AccessMode::Read, u"\\??\\C:\\Program Files\\x.txt", 0},
  };
  quarn::runner::ProcessTable table;
  for (const auto& r : records) {
    w.append_record(r.mode, r.path.data(), r.path.size());
    table.slot_owner.push_back(r.process);
  }
  manifest::Settings settings;
  settings.aliases.volumes = {{u"\\Device\\HarddiskVolume3", u"C:"}};
  settings.aliases.long_names = [](std::u16string_view path) {
    std::u16string out(path);
    if (const std::size_t at = out.find(u"\\PROGRA~1"); at != std::u16string::npos)
      out.replace(at, 9, u"\\Program Files");
    return out;
  };
  auto reader = quarn::ChannelReader::over({region.data(), std::size_t(region.size())});
  ASSERT_TRUE(std::holds_alternative<quarn::ChannelReader>(reader));
  manifest::Reduction reduction(settings);
  report::ReportBuilder builder(two_processes());
  reduction.add_channel(std::get<quarn::ChannelReader>(reader), table,
                        [&](const quarn::ChannelSlot& s, std::u16string_view path, std::uint32_t process,
                            std::u16string_view spelling) { builder.add(process, s.mode, path, spelling); });
  const manifest::Manifest m = reduction.finish({}, [](std::u16string_view) { return manifest::PathState::File; }, 0);
  ASSERT_EQ(m.inputs.size(), 1u);
  EXPECT_EQ(m.inputs[0].path, u"C:\\Program Files\\x.txt");
  EXPECT_EQ(builder.records(), 3u);

  const std::string json = builder.data_json(m, report::ReportTask{});
  EXPECT_EQ(quarn::test_support::json_error(json), "");
  // One file node: an input read, then changed by the task (1 | 128), and
  // an output file (1 << 3).
  EXPECT_NE(json.find("\"nodes\":{\"parent\":[-1,0,1],\"name\":[\"C:\",\"Program Files\",\"x.txt\"],"
                      "\"state\":[0,0,137]}"),
            std::string::npos)
      << json;
  // Both reads of process 0 on it, the write of process 1 too.
  EXPECT_NE(json.find("\"touches\":[2,0,2,0,0,0,0,0,2,1,0,1,0,0,0,0]"), std::string::npos) << json;
}

TEST(Report, NoPathBreaksOutOfThePage) {
  const std::u16string hostile[] = {
      u"C:\\x\\</script><script>alert(1)</script>",
      u"C:\\x\\</SCRIPT\t>",
      u"C:\\x\\<!--",
      u"C:\\x\\]]>&amp;<b>",
      u"C:\\x\\a\u2028b\u2029c",
      std::u16string(u"C:\\x\\") + char16_t(0xDC00),
  };
  report::ReportBuilder builder(two_processes());
  for (const auto& path : hostile) builder.add(0, std::uint8_t(AccessMode::Read), path);
  report::ReportTask task;
  task.command_line = u"cmd /c \"</script><!--\"";
  task.warnings = {"</script>"};
  const std::string page = builder.page(manifest::Manifest{}, task);
  const std::string data = embedded(page);
  EXPECT_EQ(quarn::test_support::json_error(data), "");
  for (const char* bad : {"<", ">", "&", "\xE2\x80\xA8", "\xE2\x80\xA9"})
    EXPECT_EQ(data.find(bad), std::string::npos) << bad;
  // Still there, as escapes ('/' parts a path, so a name keeps only its
  // component: the command line shows the whole).
  EXPECT_NE(data.find("\\u003c/script\\u003e\\u003c!--"), std::string::npos);
  EXPECT_NE(data.find("\"script\\u003e\\u003cscript\\u003ealert(1)\\u003c\""), std::string::npos);
  EXPECT_NE(data.find("a\\u2028b\\u2029c"), std::string::npos);
  EXPECT_NE(data.find("\\udc00"), std::string::npos);
}

TEST(Report, PageIsSelfContainedAndSaysItsVersion) {
  report::ReportBuilder builder(two_processes());
  const std::string page = builder.page(manifest::Manifest{}, report::ReportTask{});
  EXPECT_NE(page.find("<meta name=\"quarn-report-version\" content=\"" + std::to_string(report::REPORT_VERSION) + "\">"),
            std::string::npos);
  EXPECT_NE(page.find("data.version !== " + std::to_string(report::REPORT_VERSION)), std::string::npos);
  // Nothing to fetch: no source, link or address, and a policy that forbids
  // any load.
  for (const char* fetch : {" src=", " href=", "http:", "https:", "@import", "url("})
    EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
  EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
}

TEST(Report, EscapeForScript) {
  EXPECT_EQ(report::escape_for_script("\"</a>&\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xA7\""),
            "\"\\u003c/a\\u003e\\u0026\\u2028\\u2029\xE2\x80\xA7\"");
}

}  // namespace
