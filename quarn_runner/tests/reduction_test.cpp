// The manifest's rules as a table: records in slot order, the runner's
// settings and the pipe's declarations in; the lists out.
#include <gtest/gtest.h>

#include <map>

#include "support/crafted_channel.h"
#include "support/records.h"
#include "json_check.h"
#include "quarn_runner/manifest.h"
#include "quarn_version/version.h"

namespace quarn::runner::manifest {
namespace {

// Raw mode numbers as a record holds them, plain integers so that a row can also pass a number
// that is no mode: the last row of CASES adds 6 and 255 and expects nothing from either.
constexpr std::uint8_t R = 0, W = 1, RW = 2, LS = 3, REN = 4, MKDIR = 5;

struct Rec {
  std::uint8_t mode;
  // A view, not a copy: the rows point it at string literals, which live as long as the program. A
  // path built at run time would need an owner that outlives the row.
  std::u16string_view path;
};

// "path=state" lines, so that a failure shows the whole list.
// An input that the task changed after reading it ends in " changed".
std::vector<std::string> lines(const std::vector<Entry>& entries, bool output) {
  std::vector<std::string> out;
  for (const Entry& e : entries)
    out.push_back(test_support::escaped(e.path) + "=" +
                  std::string(output ? output_state_name(e.state) : input_state_name(e.state)) +
                  (e.changed_by_task ? " changed" : ""));
  return out;
}

// Long names as a file system would give them: PROGRA~1 is Program Files
// and DATA~1 is "data files", in any case, where they stand; each call is
// counted.
int long_name_calls = 0;
std::u16string fake_long_names(std::u16string_view path) {
  ++long_name_calls;
  std::u16string out(path);
  const std::pair<std::u16string_view, std::u16string_view> names[] = {{u"\\PROGRA~1", u"\\Program Files"},
                                                                        {u"\\DATA~1", u"\\data files"}};
  for (auto [short_name, long_name] : names)
    for (std::size_t i = 0; i + short_name.size() <= out.size(); ++i) {
      const std::size_t end = i + short_name.size();
      if (end < out.size() && out[end] != u'\\') continue;
      bool same = true;
      for (std::size_t k = 0; same && k < short_name.size(); ++k)
        same = (out[i + k] | 0x20) == (short_name[k] | 0x20);
      if (same) out.replace(i, short_name.size(), long_name);
    }
  return out;
}
// A machine with C: on HarddiskVolume3, D: on a volume by its name, and the
// short names above.
Aliases machine_aliases() {
  return {{{u"\\Device\\HarddiskVolume3", u"C:"}, {u"\\\\?\\Volume{aa}\\", u"D:"}}, fake_long_names};
}
std::vector<std::string> lines(const std::vector<std::u16string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(test_support::escaped(p));
  return out;
}

// Rows fill this by position, so one that sets a late member such as states has to write {} for
// those it skips, while a row may stop early and leave the rest to the defaults.
struct Case {
  const char* name;
  std::vector<Rec> records;
  // A list left out is still compared: it has to come out empty.
  std::vector<std::string> inputs = {}, outputs = {}, listed = {};
  // Excluded prefixes come first, then the single paths to hide. A prefix takes its subtree along;
  // a hidden path does not, so channel\x is still an input when channel is hidden.
  Settings settings = {};
  // Ignored inputs, then ignored outputs, then environment requests. The rows use the first two
  // only.
  Declarations declarations = {};
  // States after the run by spelling; anything else is a file.
  std::map<std::u16string, PathState> states = {};
};

const Case CASES[] = {
    {"first spelling kept, case and prefixes folded",
     {{R, u"\\??\\C:\\W\\A.txt"}, {R, u"\\\\?\\c:\\w\\a.TXT"}, {R, u"\\??\\C:\\w\\A.TXT"}},
     {"C:\\W\\A.txt=file"}},
    {"trailing separators",
     {{LS, u"\\\\?\\C:\\w\\"}, {LS, u"\\??\\C:\\W"}, {R, u"\\??\\C:\\w\\"}},
     {"C:\\w=dir"}, {}, {"C:\\w"}, {}, {}, {{u"C:\\w", PathState::Dir}}},
    {"read then write: input and output, changed by the task", {{R, u"\\??\\C:\\w\\x"}, {W, u"\\??\\C:\\w\\x"}},
     {"C:\\w\\x=file changed"}, {"C:\\w\\x=file"}},
    {"write then read: output only", {{W, u"\\??\\C:\\w\\x"}, {R, u"\\\\?\\C:\\w\\X"}}, {}, {"C:\\w\\x=file"}},
    {"read-write open (an append) reads what was there and changes it", {{RW, u"\\??\\C:\\w\\log"}},
     {"C:\\w\\log=file changed"}, {"C:\\w\\log=file"}},
    {"write then read-write: output only", {{W, u"\\??\\C:\\w\\log"}, {RW, u"\\??\\C:\\w\\log"}}, {},
     {"C:\\w\\log=file"}},
    {"rename target and new folder are outputs",
     {{REN, u"\\??\\C:\\w\\b.txt"}, {MKDIR, u"\\??\\C:\\w\\d"}},
     {},
     {"C:\\w\\b.txt=file", "C:\\w\\d=dir"},
     {},
     {},
     {},
     {{u"C:\\w\\d", PathState::Dir}}},
    {"probed and missing: absent input; written and gone: deleted output",
     {{R, u"\\??\\C:\\w\\missing.txt"}, {W, u"\\??\\C:\\w\\tmp"}},
     {"C:\\w\\missing.txt=absent"},
     {"C:\\w\\tmp=deleted"},
     {},
     {},
     {},
     {{u"C:\\w\\missing.txt", PathState::Absent}, {u"C:\\w\\tmp", PathState::Absent}}},
    {"a failed probe says so", {{R, u"\\??\\C:\\locked\\x"}}, {"C:\\locked\\x=unknown"}, {}, {}, {}, {},
     {{u"C:\\locked\\x", PathState::Unknown}}},
    {"listing alone is no input", {{LS, u"\\\\?\\C:\\w"}}, {}, {}, {"C:\\w"}},
    {"devices, pipes, object names and empty paths never appear",
     {{R, u"\\??\\NUL"},
      {W, u"\\??\\pipe\\quarn-run-1"},
      {RW, u"\\??\\CONOUT$"},
      {R, u"\\Device\\ConDrv\\Connect"},
      {R, u"\\KnownDlls\\kernel32.dll"},
      {LS, u""},
      {R, u"\\??\\C:"},
      {R, u"\\??\\C:\\real"}},
     {"C:\\real=file"}},
    {"the channel and the DLLs are hidden, their neighbours are not",
     {{RW, u"\\??\\Z:\\b\\work\\channel"},
      {R, u"\\??\\Z:\\B\\BIN\\quarn_preload_windows.dll"},
      {R, u"\\\\?\\Z:\\b\\bin\\quarn_preload_windows32.dll"},
      {R, u"\\??\\Z:\\b\\bin\\other.dll"},
      {R, u"\\??\\Z:\\b\\work\\channel\\x"}},
     {"Z:\\b\\bin\\other.dll=file", "Z:\\b\\work\\channel\\x=file"},
     {},
     {},
     {{}, {u"Z:\\b\\work\\channel", u"Z:\\b\\bin\\quarn_preload_windows.dll",
           u"\\\\?\\Z:\\b\\bin\\quarn_preload_windows32.dll"}}},
    {"an ignored input folder covers its subtree and its listings, not its outputs or neighbours",
     {{R, u"\\??\\C:\\w\\cache\\x"},
      {R, u"\\??\\C:\\w\\Cache"},
      {LS, u"\\\\?\\C:\\w\\cache\\sub"},
      {R, u"\\??\\C:\\w\\cached"},
      {W, u"\\??\\C:\\w\\cache\\y"}},
     {"C:\\w\\cached=file"},
     {"C:\\w\\cache\\y=file"},
     {},
     {},
     {{u"C:\\w\\cache\\"}, {}, {}}},
    {"an ignored output in another spelling",
     {{W, u"\\??\\C:\\w\\tmp\\t1"}, {R, u"\\??\\C:\\w\\tmp\\t2"}, {W, u"\\??\\C:\\w\\out"}},
     {"C:\\w\\tmp\\t2=file"},
     {"C:\\w\\out=file"},
     {},
     {},
     {{}, {u"\\\\?\\c:\\W\\TMP"}, {}}},
    {"excluded prefixes fold away trees, not names that merely begin alike",
     {{R, u"\\??\\C:\\windows\\system32\\kernel32.dll"},
      {R, u"\\??\\C:\\Windows"},
      {W, u"\\??\\C:\\windows\\temp\\x"},
      {LS, u"\\\\?\\C:\\WINDOWS\\system32"},
      {R, u"\\??\\C:\\WindowsApps\\x"},
      {R, u"\\??\\UNC\\srv\\tools\\cc.exe"}},
     {"C:\\WindowsApps\\x=file"},
     {},
     {},
     {{u"C:\\Windows\\", u"\\\\srv\\tools"}, {}}},
    {"a volume without a drive letter: files keep its prefix, its root folds away; a pipe through the root never "
     "appears",
     {{R, u"\\??\\Volume{aa}\\src\\a.c"},
      {R, u"\\??\\Volume{BB}\\x"},
      {W, u"\\??\\GLOBALROOT\\Device\\NamedPipe\\p"},
      {R, u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2\\y"},
      {R, u"\\Device\\HarddiskVolume3\\z"},
      {RW, u"\\??\\MountPointManager"}},
     {"\\Device\\HarddiskVolume2\\y=file", "\\\\?\\Volume{BB}\\x=file"},
     {},
     {},
     {{u"\\\\?\\Volume{AA}\\", u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\"}, {}}},
    {"a drive root excluded takes the whole drive",
     {{R, u"\\??\\D:\\x\\y"}, {R, u"\\??\\D:\\"}, {R, u"\\??\\C:\\x"}},
     {"C:\\x=file"},
     {},
     {},
     {{u"D:\\"}, {}}},
    {"lists are in key order, whatever the record order",
     {{R, u"\\??\\C:\\w\\b"}, {R, u"\\??\\C:\\w\\A"}, {R, u"\\??\\c:\\w\\a\\z"}, {R, u"\\??\\C:\\v"}},
     {"C:\\v=file", "C:\\w\\A=file", "c:\\w\\a\\z=file", "C:\\w\\b=file"}},
    // What the task moved, removed or wrote over after reading it.
    {"a rename's source is read and deleted, its target made",
     {{RW, u"\\??\\C:\\w\\old.txt"}, {REN, u"\\??\\C:\\w\\new.txt"}},
     {"C:\\w\\old.txt=absent changed"},
     {"C:\\w\\new.txt=file", "C:\\w\\old.txt=deleted"},
     {},
     {},
     {},
     {{u"C:\\w\\old.txt", PathState::Absent}}},
    {"a hard link's source is read and stays as it was", {{R, u"\\??\\C:\\w\\src"}, {W, u"\\??\\C:\\w\\link"}},
     {"C:\\w\\src=file"}, {"C:\\w\\link=file"}},
    {"a deletion is an output in its state after the run", {{R, u"\\??\\C:\\w\\gone"}, {W, u"\\??\\C:\\w\\gone"}},
     {"C:\\w\\gone=absent changed"}, {"C:\\w\\gone=deleted"}, {}, {}, {}, {{u"C:\\w\\gone", PathState::Absent}}},
    {"what was read in a folder later renamed away or deleted was changed by the task; what was read after, not",
     {{R, u"\\??\\C:\\w\\d\\a"},
      {R, u"\\??\\C:\\w\\d\\b"},
      {RW, u"\\??\\C:\\w\\d"},
      {REN, u"\\??\\C:\\w\\e"},
      {R, u"\\??\\C:\\w\\e\\a"},
      {R, u"\\??\\C:\\w\\f\\g\\h"},
      {W, u"\\??\\C:\\w\\f"},
      {R, u"\\??\\C:\\w\\other"}},
     {"C:\\w\\d=absent changed", "C:\\w\\d\\a=absent changed", "C:\\w\\d\\b=absent changed", "C:\\w\\e\\a=file",
      "C:\\w\\f\\g\\h=absent changed", "C:\\w\\other=file"},
     {"C:\\w\\d=deleted", "C:\\w\\e=dir", "C:\\w\\f=deleted"},
     {},
     {},
     {},
     {{u"C:\\w\\d", PathState::Absent},
      {u"C:\\w\\d\\a", PathState::Absent},
      {u"C:\\w\\d\\b", PathState::Absent},
      {u"C:\\w\\e", PathState::Dir},
      {u"C:\\w\\f", PathState::Absent},
      {u"C:\\w\\f\\g\\h", PathState::Absent}}},
    {"a folder made above a missing path leaves what was read there as it was",
     {{R, u"\\??\\C:\\w\\out\\x"}, {MKDIR, u"\\??\\C:\\w\\out"}},
     {"C:\\w\\out\\x=absent"},
     {"C:\\w\\out=dir"},
     {},
     {},
     {},
     {{u"C:\\w\\out\\x", PathState::Absent}, {u"C:\\w\\out", PathState::Dir}}},
    // One file, one entry, whatever the spelling.
    {"a volume's device name and its volume name are its drive",
     {{R, u"\\Device\\HarddiskVolume3\\w\\a"},
      {W, u"\\??\\C:\\W\\A"},
      {R, u"\\\\?\\GLOBALROOT\\Device\\harddiskvolume3\\"},
      {R, u"\\??\\Volume{AA}\\x"},
      {R, u"\\??\\Volume{aa}"},
      {R, u"\\Device\\HarddiskVolume9\\y"}},
     {"C:\\=file", "C:\\w\\a=file changed", "D:\\x=file", "\\Device\\HarddiskVolume9\\y=file"},
     {"C:\\w\\a=file"},
     {},
     {{}, {}, machine_aliases()}},
    {"short names are their long names, in either order of first sight",
     {{R, u"\\??\\C:\\PROGRA~1\\tool\\a.exe"},
      {R, u"\\??\\C:\\Program Files\\tool\\a.exe"},
      {W, u"\\??\\C:\\Program Files\\x"},
      {R, u"\\??\\C:\\progra~1\\x"},
      {R, u"\\??\\C:\\w\\DATA~1\\y"},
      {W, u"\\\\?\\C:\\w\\data files\\Y"},
      {R, u"\\??\\C:\\w\\DATA~2\\z"}},
     {"C:\\Program Files\\tool\\a.exe=file", "C:\\w\\data files\\y=file changed", "C:\\w\\DATA~2\\z=file"},
     {"C:\\Program Files\\x=file", "C:\\w\\data files\\y=file"},
     {},
     {{}, {}, machine_aliases()}},
    {"exclusions, hidden paths and ignores cover every spelling of their paths",
     {{R, u"\\??\\C:\\PROGRA~1\\x.dll"},
      {R, u"\\??\\C:\\w\\data files\\sub\\x.dll"},
      {R, u"\\Device\\HarddiskVolume3\\Windows\\system32\\y.dll"},
      {RW, u"\\??\\C:\\w\\DATA~1\\channel"},
      {R, u"\\??\\C:\\w\\DATA~1\\kept"},
      {R, u"\\??\\C:\\w\\cache\\hit"},
      {W, u"\\Device\\HarddiskVolume3\\w\\tmp\\t"},
      {W, u"\\??\\C:\\w\\out\\b.json"},
      {R, u"\\??\\C:\\w\\in"}},
     {"C:\\w\\data files\\kept=file", "C:\\w\\in=file"},
     {},
     {},
     {{u"C:\\Program Files", u"C:\\w\\DATA~1\\sub\\", u"C:\\windows"}, {u"C:\\w\\data files\\channel"},
      machine_aliases()},
     {{u"C:\\w\\.\\cache/./"}, {u"\\Device\\HarddiskVolume3\\w\\tmp", u"C:\\w\\./out/../out\\b.json"}, {}}},
    {"modes past CreateDir are not records", {{6, u"\\??\\C:\\x"}, {255, u"\\??\\C:\\y"}}},
};

TEST(Reduction, Rules) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    // A new Reduction for each row, since paths and their first spellings pile up in it.
    Reduction r(c.settings);
    // Records go in exactly as the row orders them; sorting them first would turn "write then
    // read" into a different case.
    for (const Rec& rec : c.records) r.add(rec.mode, rec.path);
    const auto states = c.states;
    // The lists are made here, after the last record, so the callback reports the state at the end
    // of the run and not the one at the time of access.
    const Manifest m = r.finish(
        c.declarations,
        [&](std::u16string_view p) {
          // An exact, case-sensitive lookup: a key in states must be spelled as the list will show
          // the path. A key in another spelling is not found and the path counts as a file.
          auto it = states.find(std::u16string(p));
          return it == states.end() ? PathState::File : it->second;
        },
        0);
    EXPECT_EQ(lines(m.inputs, false), c.inputs);
    EXPECT_EQ(lines(m.outputs, true), c.outputs);
    EXPECT_EQ(lines(m.listed), c.listed);
    // Dropped records do not make a manifest incomplete, be they devices, excluded trees or
    // unknown modes. Only gaps do, and no row adds one.
    EXPECT_TRUE(m.complete);
  }
}

// The long name of a spelling is asked for once, and only where a component
// may be short and the path is not folded away already.
TEST(Reduction, LongNamesAreLookedUpOncePerSpelling) {
  long_name_calls = 0;
  Reduction r({{u"C:\\Windows"}, {}, machine_aliases()});
  const std::u16string_view paths[] = {u"\\??\\C:\\PROGRA~1\\a", u"\\??\\C:\\PROGRA~1\\a", u"\\??\\C:\\progra~1\\A",
                                       u"\\??\\C:\\Program Files\\a", u"\\??\\C:\\w\\long~name.txt", u"\\??\\C:\\w\\a~",
                                       u"\\??\\C:\\Windows\\PROGRA~1\\b"};
  for (auto p : paths) r.add(R, p);
  EXPECT_EQ(long_name_calls, 1);
  const Manifest m = r.finish({}, nullptr, 0);
  EXPECT_EQ(lines(m.inputs, false), (std::vector<std::string>{"C:\\Program Files\\a=unknown", "C:\\w\\a~=unknown",
                                                    "C:\\w\\long~name.txt=unknown"}));
}

// The volumes are asked for once, and only when a record's spelling may be
// rooted in a volume by another name; such a spelling then leads to its drive.
TEST(Reduction, VolumesAreFoundOnlyWhenASpellingNeedsThem) {
  int asked = 0;
  Aliases aliases;
  aliases.find_volumes = [&] {
    ++asked;
    return std::vector<VolumeDrive>{{u"\\Device\\HarddiskVolume3", u"C:"}};
  };
  Reduction plain({{}, {}, aliases});
  for (auto p : {u"\\??\\C:\\w\\a", u"\\??\\UNC\\srv\\share\\b", u"C:\\w\\c"}) plain.add(R, p);
  plain.finish({}, nullptr, 0);
  EXPECT_EQ(asked, 0);
  Reduction devices({{}, {}, aliases});
  devices.add(R, u"\\Device\\HarddiskVolume3\\w\\a");
  devices.add(R, u"\\device\\harddiskvolume3\\w\\b");
  devices.add(R, u"\\??\\C:\\w\\a");
  const Manifest m = devices.finish({}, nullptr, 0);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(lines(m.inputs, false), (std::vector<std::string>{"C:\\w\\a=unknown", "C:\\w\\b=unknown"}));
}

// A probe of many paths at once is called once, with each path that needs a
// state once, in key order; the states it gives are the entries' states.
TEST(Reduction, StatesAreAskedForAtOnce) {
  Reduction r({});
  for (auto p : {u"\\??\\C:\\w\\b", u"\\??\\C:\\w\\A", u"\\??\\C:\\w\\b", u"\\??\\C:\\w\\a"}) r.add(R, p);
  r.add(W, u"\\??\\C:\\w\\out");
  r.add(LS, u"\\??\\C:\\w\\listed");
  int calls = 0;
  std::vector<std::u16string> asked;
  const Manifest m = r.finish(
      {},
      StatesProbe([&](std::span<const std::u16string_view> paths, std::span<PathState> states) {
        ++calls;
        for (std::size_t i = 0; i < paths.size(); ++i) {
          asked.emplace_back(paths[i]);
          states[i] = paths[i] == u"C:\\w\\b" ? PathState::Absent : PathState::File;
        }
      }),
      0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(asked, (std::vector<std::u16string>{u"C:\\w\\A", u"C:\\w\\b", u"C:\\w\\out"}));
  EXPECT_EQ(lines(m.inputs, false), (std::vector<std::string>{"C:\\w\\A=file", "C:\\w\\b=absent"}));
  EXPECT_EQ(lines(m.outputs, true), (std::vector<std::string>{"C:\\w\\out=file"}));
}

// A folder renamed onto a path brings what it holds: each file and folder
// under it after the run is an output, made by the rename, whether or not a
// record named it; what was looked for there before is changed by the task,
// what was read after is no input. A file renamed onto a path is not walked.
TEST(Reduction, WhatAFolderRenamedOntoAPathHoldsIsOutput) {
  // By folded key, the paths below it relative to it: a walk spells them
  // under the folder's spelling.
  const std::map<std::u16string, std::vector<std::pair<std::u16string, PathState>>> trees = {
      {u"C:\\W\\OUT",
       {{u"a", PathState::File},
        {u"sub", PathState::Dir},
        {u"sub\\b", PathState::File},
        {u"sub\\inner", PathState::Dir},
        {u"sub\\inner\\c", PathState::File},
        {u"tmp\\t", PathState::File},
        {u"channel", PathState::File}}},
      {u"C:\\W\\OUT\\SUB\\INNER", {{u"c", PathState::File}}},
  };
  std::vector<std::u16string> walked;
  Settings settings{{u"C:\\w\\out\\tmp"}, {u"C:\\w\\out\\channel"}};
  settings.walk_tree = [&](std::u16string_view dir, const std::function<void(std::u16string_view, PathState)>& each) {
    walked.emplace_back(dir);
    std::u16string key(dir);
    for (auto& c : key) c = (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
    if (auto it = trees.find(key); it != trees.end())
      for (const auto& [rel, state] : it->second) each(std::u16string(dir) + u"\\" + rel, state);
  };
  Reduction r(settings);
  r.add(R, u"\\??\\C:\\w\\out\\sub\\b");  // looked for before the move
  r.add(RW, u"\\??\\C:\\w\\new");
  r.add(REN, u"\\??\\C:\\w\\out\\sub\\inner");
  r.add(RW, u"\\??\\C:\\w\\stage");
  r.add(REN, u"\\??\\C:\\W\\OUT");
  r.add(R, u"\\??\\C:\\w\\out\\a");  // read after
  r.add(RW, u"\\??\\C:\\w\\f.tmp");
  r.add(REN, u"\\??\\C:\\w\\f");
  const std::map<std::u16string, PathState> states = {{u"C:\\w\\new", PathState::Absent},
                                                       {u"C:\\w\\stage", PathState::Absent},
                                                       {u"C:\\w\\f.tmp", PathState::Absent},
                                                       {u"C:\\W\\OUT", PathState::Dir},
                                                       {u"C:\\w\\out\\sub\\inner", PathState::Dir}};
  const Manifest m = r.finish({{}, {u"C:\\w\\out\\sub\\inner\\c"}, {}},
                              [&](std::u16string_view p) {
                                auto it = states.find(std::u16string(p));
                                return it == states.end() ? PathState::File : it->second;
                              },
                              0);
  EXPECT_EQ(lines(m.inputs, false),
            (std::vector<std::string>{"C:\\w\\f.tmp=absent changed", "C:\\w\\new=absent changed",
                                      "C:\\w\\out\\sub\\b=file changed", "C:\\w\\stage=absent changed"}));
  EXPECT_EQ(lines(m.outputs, true),
            (std::vector<std::string>{"C:\\w\\f=file", "C:\\w\\f.tmp=deleted", "C:\\w\\new=deleted", "C:\\W\\OUT=dir",
                                      "C:\\w\\out\\a=file", "C:\\W\\OUT\\sub=dir", "C:\\w\\out\\sub\\b=file",
                                      "C:\\w\\out\\sub\\inner=dir", "C:\\w\\stage=deleted"}));
  EXPECT_EQ(lines(walked), (std::vector<std::string>{"C:\\w\\out\\sub\\inner", "C:\\W\\OUT"}));
}

// The manifest also repeats the settings and declarations it was made with, folded by the same
// path rules as the records.
TEST(Reduction, DeclarationsAndExclusionsAreListedOncePerPath) {
  Reduction r({{u"C:\\Windows", u"c:\\windows\\", u"\\??\\C:\\Tools", u"\\??\\NUL"}, {}});
  Declarations d;
  // The second spelling folds into the first, which is the one shown, and C:\w\a moves ahead of
  // C:\w\cache.
  d.ignored_inputs = {u"C:\\w\\cache", u"\\\\?\\C:\\W\\CACHE\\", u"C:\\w\\a"};
  d.ignored_outputs = {u"C:\\w\\tmp"};
  // There are no records, so no path needs a state and the callback can be null. The 3 is the exit
  // code and has to come back unchanged.
  const Manifest m = r.finish(d, nullptr, 3);
  EXPECT_EQ(lines(m.excluded), (std::vector<std::string>{"C:\\Tools", "C:\\Windows"}));
  EXPECT_EQ(lines(m.ignored_inputs), (std::vector<std::string>{"C:\\w\\a", "C:\\w\\cache"}));
  EXPECT_EQ(lines(m.ignored_outputs), (std::vector<std::string>{"C:\\w\\tmp"}));
  EXPECT_EQ(m.exit_code, 3u);
}

// Requests merge by name without regard to case. The first spelling stays, and one tracked request
// is enough to make the name tracked, whatever comes before or after it.
TEST(Reduction, EnvironmentNamesAndQueriesWithoutValues) {
  using K = EnvRequest::Kind;
  Declarations d;
  // Each request holds its kind, its text, the tracked flag and the names the query gave back. The
  // second NODE_ query returned only NODE_ENV, so that name becomes tracked while NODE_OPTIONS
  // stays untracked; the later untracked node_env takes nothing away.
  d.env = {
      {K::Name, u"Path", false, {}},
      {K::Name, u"PATH", true, {}},
      {K::Name, u"HOME", false, {}},
      {K::Prefix, u"NODE_", false, {u"NODE_ENV", u"NODE_OPTIONS"}},
      {K::Prefix, u"NODE_", true, {u"NODE_ENV"}},
      {K::Text, u"LUM*", false, {}},
      {K::Name, u"node_env", false, {}},
  };
  const Manifest m = Reduction({}).finish(d, nullptr, 0);
  std::vector<std::string> env;
  for (const auto& e : m.env) env.push_back(test_support::escaped(e.name) + (e.tracked ? " tracked" : ""));
  // PATH tracks the entry first spelled Path, and the names are sorted rather than left in request
  // order.
  EXPECT_EQ(env, (std::vector<std::string>{"HOME", "NODE_ENV tracked", "NODE_OPTIONS", "Path tracked"}));
  std::vector<std::string> queries;
  for (const auto& q : m.env_queries)
    queries.push_back(std::string(q.kind == K::Prefix ? "prefix " : "text ") + test_support::escaped(q.query) +
                      (q.tracked ? " tracked" : ""));
  // Both NODE_ queries merge into one tracked entry. LUM* gave back no names and so leaves its
  // only trace here. Order follows the query text: LUM* was asked last of these but comes first.
  EXPECT_EQ(queries, (std::vector<std::string>{"text LUM*", "prefix NODE_ tracked"}));
}

// Overflow, unpublished and damaged slots, each from a crafted channel,
// make the manifest incomplete and say why; records still count.
TEST(Reduction, ChannelGapsMakeItIncomplete) {
  using quarn::test_support::ZeroRegion;
  {
    // The region starts as zeros, which is how a slot looks that was claimed and never published.
    // Its data area takes 4096 bytes.
    ZeroRegion region(quarn::test_support::channel_size(4096));
    std::uint32_t at = 0;
    // The return value is the size of the record in bytes; it goes into the index entry and moves
    // the cursor on.
    const std::uint32_t a = quarn::test_support::put_record(region.data(), at, AccessMode::Read, u"\\??\\C:\\a");
    // An index entry packs two numbers: the record's offset in the low 32 bits and its size in the
    // high 32.
    quarn::test_support::put_index_entry(region.data(), 0, at | (std::uint64_t(a) << 32));
    at += a;
    // Slot 1 never published; slot 2 points past the data area.
    quarn::test_support::put_index_entry(region.data(), 2, 5000 | (std::uint64_t(20) << 32));
    // Three slots are claimed, but only slot 0 leads to a record, so the tally below is 1 and the
    // other two become gaps of different kinds.
    quarn::test_support::put_record_count(region.data(), 3);
    quarn::test_support::put_byte_cursor(region.data(), at);
    auto reader = ChannelReader::over({region.data(), std::size_t(region.size())});
    Reduction r({});
    const ChannelTally t = r.add_channel(std::get<ChannelReader>(reader));
    EXPECT_EQ(t.records, 1u);
    // A gap the caller knows of joins those found in the channel; its count of 2 is kept as given.
    r.add_gap(Gap::Terminated, 2);
    const Manifest m = r.finish({}, nullptr, 1);
    EXPECT_FALSE(m.complete);
    // Has to stop the test on failure, as the lines below index into the vector.
    ASSERT_EQ(m.gaps.size(), 3u);
    EXPECT_EQ(m.gaps[0].gap, Gap::Unpublished);
    EXPECT_EQ(m.gaps[0].count, 1u);
    EXPECT_EQ(m.gaps[1].gap, Gap::Damaged);
    EXPECT_EQ(m.gaps[2].gap, Gap::Terminated);
    EXPECT_EQ(m.gaps[2].count, 2u);
    // The good record survives its damaged neighbours. With no callback to ask, its state is
    // "unknown" and not a guess.
    EXPECT_EQ(lines(m.inputs, false), std::vector<std::string>{"C:\\a=unknown"});
  }
  {
    ZeroRegion region(quarn::test_support::channel_size(4096));
    const std::uint32_t a = quarn::test_support::put_record(region.data(), 0, AccessMode::Write, u"\\??\\C:\\b");
    // The record lies at offset 0, so the entry is its size alone, shifted into the high half.
    quarn::test_support::put_index_entry(region.data(), 0, std::uint64_t(a) << 32);
    // The flag is stored with no count added to it. Slot 0 is still read, as the output list below
    // shows.
    quarn::test_support::put_record_count(region.data(), OVERFLOW_FLAG);
    quarn::test_support::put_byte_cursor(region.data(), 4096);
    auto reader = ChannelReader::over({region.data(), std::size_t(region.size())});
    Reduction r({});
    r.add_channel(std::get<ChannelReader>(reader));
    const Manifest m = r.finish({}, nullptr, 0);
    EXPECT_FALSE(m.complete);
    ASSERT_EQ(m.gaps.size(), 1u);
    EXPECT_EQ(m.gaps[0].gap, Gap::Overflow);
    EXPECT_EQ(lines(m.outputs, true), std::vector<std::string>{"C:\\b=unknown"});
    EXPECT_NE(to_json(m).find("\"complete\": false"), std::string::npos);
  }
}

TEST(ManifestJson, Document) {
  Reduction r({{u"C:\\Windows"}, {}});
  r.add(R, u"\\??\\C:\\w\\in \"q\".txt");
  r.add(R, u"\\??\\C:\\w\\missing");
  r.add(W, u"\\??\\C:\\w\\out.txt");
  r.add(RW, u"\\??\\C:\\w\\log");
  r.add(LS, u"\\\\?\\C:\\w");
  Declarations d;
  d.ignored_inputs = {u"C:\\w\\cache"};
  d.env = {{EnvRequest::Kind::Name, u"PATH", true, {}}, {EnvRequest::Kind::Prefix, u"NODE_", false, {}}};
  const Manifest m = r.finish(
      d, [](std::u16string_view p) { return p.ends_with(u"missing") ? PathState::Absent : PathState::File; }, 0);
  EXPECT_EQ(to_json(m),
            "{\n"
            "  \"version\": 1,\n"
            "  \"producer\": \"quarn_runner " QUARN_PRODUCT_VERSION "\",\n"
            "  \"complete\": true,\n"
            "  \"gaps\": [],\n"
            "  \"exit_code\": 0,\n"
            "  \"excluded\": [\n"
            "    \"C:\\\\Windows\"\n"
            "  ],\n"
            "  \"inputs\": [\n"
            "    {\"path\": \"C:\\\\w\\\\in \\\"q\\\".txt\", \"state\": \"file\"},\n"
            "    {\"path\": \"C:\\\\w\\\\log\", \"state\": \"file\", \"changed_by_task\": true},\n"
            "    {\"path\": \"C:\\\\w\\\\missing\", \"state\": \"absent\"}\n"
            "  ],\n"
            "  \"outputs\": [\n"
            "    {\"path\": \"C:\\\\w\\\\log\", \"state\": \"file\"},\n"
            "    {\"path\": \"C:\\\\w\\\\out.txt\", \"state\": \"file\"}\n"
            "  ],\n"
            "  \"listed\": [\n"
            "    \"C:\\\\w\"\n"
            "  ],\n"
            "  \"env\": [\n"
            "    {\"name\": \"PATH\", \"tracked\": true}\n"
            "  ],\n"
            "  \"env_queries\": [\n"
            "    {\"kind\": \"prefix\", \"query\": \"NODE_\", \"tracked\": false}\n"
            "  ],\n"
            "  \"ignored\": {\n"
            "    \"inputs\": [\n"
            "      \"C:\\\\w\\\\cache\"\n"
            "    ],\n"
            "    \"outputs\": []\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(quarn::test_support::json_error(to_json(m)), "");
}

// Paths are whatever units a process handed over: the document stays valid
// JSON and keeps every unit.
TEST(ManifestJson, OddUnitsStayValid) {
  Reduction r({});
  // Holds a high and a low surrogate that stand alone, two control characters, one proper pair, a
  // backslash and a quote. The final 0 only ends the array: the view made from it stops there, at
  // 12 units.
  const char16_t odd[] = {u'C', u':', u'\\', 0xD800, u'x', 0xDC00, 0x0001, u'\t', 0xD83D, 0xDE00, u'\\', u'"', 0};
  r.add(R, std::u16string_view(odd));
  Declarations d;
  // The length 3 is spelled out because the name has a zero in the middle; without it the string
  // would end after A.
  d.env = {{EnvRequest::Kind::Name, std::u16string(u"A\u0000B", 3), false, {}}};
  d.ignored_outputs = {std::u16string(1, char16_t(0xDFFF))};
  // An exit code above the signed 32-bit range has to print as a positive number, 3221226505.
  const std::string json = to_json(r.finish(d, nullptr, 0xC0000409u));
  EXPECT_EQ(quarn::test_support::json_error(json), "") << json;
  EXPECT_NE(json.find("\\ud800x\\udc00\\u0001\\t\xF0\x9F\x98\x80"), std::string::npos) << json;
  EXPECT_NE(json.find("\"exit_code\": 3221226505"), std::string::npos);
}

// The tests above trust json_error, so it is tested itself. Among the bad texts are a raw control
// character, a leading zero, two documents in a row, an overlong UTF-8 form and a surrogate
// encoded as UTF-8.
TEST(JsonCheck, RejectsWhatIsNotJson) {
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "\"\x01\"", "\"\\x\"", "01", "{} {}", "\"\xC0\x80\"",
                          "\"\xED\xA0\x80\"", "tru", "[\"a\" \"b\"]"})
    EXPECT_NE(quarn::test_support::json_error(bad), "") << bad;
  for (const char* good : {"{}", "[]", "0", "-1.5e+3", "\"\\u00e9\\n\"", " {\"a\": [true, false, null]} "})
    EXPECT_EQ(quarn::test_support::json_error(good), "") << good;
}

}  // namespace
}  // namespace quarn::runner::manifest

namespace quarn::runner::manifest {
namespace {

// With the process table: each process counts the inputs it read and the
// outputs it wrote, each input names its readers, the table's losses are
// gaps, and the section is one more key after "ignored".
TEST(ManifestProcesses, EachProcessWithItsInputsOutputsAndReaders) {
  using quarn::test_support::ZeroRegion;
  ZeroRegion region(quarn::test_support::channel_size(4096));
  ChannelWriter w;
  ASSERT_EQ(ChannelWriter::from_region(region.data(), region.size(), w), RegionCheck::Ok);
  const struct {
    AccessMode mode;
    const char16_t* path;
    std::uint32_t process;
  } records[] = {
      {AccessMode::Read, u"\\??\\C:\\w\\a.c", 0},  {AccessMode::Read, u"\\??\\C:\\w\\a.c", 1},
      {AccessMode::Read, u"\\??\\C:\\w\\b.h", 1},  {AccessMode::Write, u"\\??\\C:\\w\\a.o", 1},
      {AccessMode::Read, u"\\??\\C:\\w\\c.h", NO_PROCESS}, {AccessMode::Write, u"\\??\\C:\\w\\a.o", 0},
  };
  ProcessTable table;
  table.processes.resize(2);
  table.processes[0].pid = 10;
  table.processes[0].image = u"C:\\w\\cl.exe";
  table.processes[0].command_line = u"cl a.c";
  table.processes[0].bits = 64;
  table.processes[0].exit_code = 0;
  table.processes[1].pid = 11;
  table.processes[1].parent = 0;
  table.processes[1].bits = 32;
  for (const auto& r : records) {
    w.append_record(r.mode, r.path, std::char_traits<char16_t>::length(r.path));
    table.slot_owner.push_back(r.process);
  }
  table.losses.unowned_slots = 1;
  table.losses.no_entry = 2;
  auto reader = ChannelReader::over({region.data(), std::size_t(region.size())});
  Reduction r({});
  r.add_channel(std::get<ChannelReader>(reader), table);
  const Manifest m = r.finish({}, [](std::u16string_view) { return PathState::File; }, 0);

  EXPECT_FALSE(m.complete);
  ASSERT_EQ(m.gaps.size(), 2u);
  EXPECT_EQ(m.gaps[0].gap, Gap::UnownedRecords);
  EXPECT_EQ(m.gaps[0].count, 1u);
  EXPECT_EQ(m.gaps[1].gap, Gap::ProcessTableFull);
  EXPECT_EQ(m.gaps[1].count, 2u);
  ASSERT_TRUE(m.processes);
  ASSERT_EQ(m.processes->processes.size(), 2u);
  EXPECT_EQ(m.processes->processes[0].inputs, 1u);
  EXPECT_EQ(m.processes->processes[0].outputs, 1u);
  EXPECT_EQ(m.processes->processes[1].inputs, 2u);
  EXPECT_EQ(m.processes->processes[1].outputs, 1u);
  const std::string json = to_json(m);
  EXPECT_EQ(quarn::test_support::json_error(json), "") << json;
  const std::string tail =
      "    \"outputs\": []\n"
      "  },\n"
      "  \"processes\": {\n"
      "    \"list\": [\n"
      "      {\"process\": 0, \"pid\": 10, \"parent\": null, \"bits\": 64, \"image\": \"C:\\\\w\\\\cl.exe\", "
      "\"command_line\": \"cl a.c\", \"exit_code\": 0, \"inputs\": 1, \"outputs\": 1},\n"
      "      {\"process\": 1, \"pid\": 11, \"parent\": 0, \"bits\": 32, \"image\": \"\", \"command_line\": \"\", "
      "\"exit_code\": null, \"inputs\": 2, \"outputs\": 1}\n"
      "    ],\n"
      "    \"inputs\": [\n"
      "      {\"path\": \"C:\\\\w\\\\a.c\", \"read_by\": [0, 1]},\n"
      "      {\"path\": \"C:\\\\w\\\\b.h\", \"read_by\": [1]},\n"
      "      {\"path\": \"C:\\\\w\\\\c.h\", \"read_by\": []}\n"
      "    ]\n"
      "  }\n"
      "}\n";
  ASSERT_GE(json.size(), tail.size());
  EXPECT_EQ(json.substr(json.size() - tail.size()), tail);
  EXPECT_NE(json.find("{\"gap\": \"records_without_process\", \"count\": 1},"), std::string::npos) << json;
  EXPECT_NE(json.find("{\"gap\": \"process_table_full\", \"count\": 2}"), std::string::npos) << json;

  // Without the table there is no section, and the document ends as before.
  Reduction plain({});
  plain.add_channel(std::get<ChannelReader>(reader));
  EXPECT_EQ(to_json(plain.finish({}, nullptr, 0)).find("\"processes\""), std::string::npos);
}

}  // namespace
}  // namespace quarn::runner::manifest
