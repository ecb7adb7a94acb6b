// The manifest's Windows edge under the real file API: the state probe and
// the manifest file's life.
#include "quarn_runner/windows/manifest_windows.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "support/files.h"

namespace quarn::runner::manifest {
namespace {

namespace fs = std::filesystem;

std::u16string u16(const fs::path& p) {
  const std::wstring w = p.wstring();
  return std::u16string(w.begin(), w.end());
}

fs::path fresh_dir(const char* name) {
  const fs::path dir = fs::current_path() / "manifest-windows-work" / name;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  return dir;
}

std::string contents(const fs::path& p) { return test_support::read_file(p); }

TEST(ProbePathState, States) {
  const fs::path dir = fresh_dir("states");
  std::ofstream(dir / "file.txt") << "x";
  fs::create_directories(dir / "sub");
  // Longer than MAX_PATH: probed through the verbatim form.
  // (Made and removed through the verbatim form: the C++ library's own calls
  // stop at MAX_PATH here.)
  std::vector<std::wstring> chain;
  std::wstring deep_w = L"\\\\?\\" + dir.wstring();
  for (int i = 0; i < 6; ++i) {
    deep_w += L"\\" + std::wstring(50, wchar_t(L'a' + i));
    CreateDirectoryW(deep_w.c_str(), nullptr);
    chain.push_back(deep_w);
  }
  const fs::path deep = deep_w.substr(4);
  const struct {
    std::u16string path;
    PathState state;
  } cases[] = {
      {u16(dir / "file.txt"), PathState::File},
      {u16(dir / "FILE.TXT"), PathState::File},
      {u16(dir / "sub"), PathState::Dir},
      {u16(dir), PathState::Dir},
      {u16(dir / "missing.txt"), PathState::Absent},
      {u16(dir / "no-folder" / "missing.txt"), PathState::Absent},
      {u16(deep), PathState::Dir},
      {u16(deep / "missing"), PathState::Absent},
      {u"C:relative.txt", PathState::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fs::path(std::wstring(c.path.begin(), c.path.end())).string());
    EXPECT_EQ(probe_path_state(c.path), c.state);
  }
  // The manifest's spelling may keep '/' separators as recorded.
  std::u16string slashed = u16(dir);
  for (std::size_t i = 3; i < slashed.size(); ++i)
    if (slashed[i] == u'\\') slashed[i] = u'/';
  EXPECT_EQ(probe_path_state(slashed + u"/file.txt"), PathState::File);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) RemoveDirectoryW(it->c_str());
}

// Many paths at once: those of a folder with many of them come from one
// listing of it, and every answer is the one the path gets by itself, for
// names the listing cannot tell (another case, a short name, a stream, a
// name beyond ASCII) as for the rest; folders that cannot be listed (missing,
// a file) and folders with few paths are probed path by path.
TEST(ProbePathStates, AsEachPathByItself) {
  const fs::path dir = fresh_dir("states-at-once");
  std::vector<std::u16string> paths;
  for (int i = 0; i < 12; ++i) {
    std::ofstream(dir / ("file" + std::to_string(i) + ".txt")) << "x";
    paths.push_back(u16(dir / ("file" + std::to_string(i) + ".txt")));
    paths.push_back(u16(dir / ("missing" + std::to_string(i) + ".txt")));
  }
  fs::create_directories(dir / "sub");
  fs::create_directories(dir / "A Long Folder Name");
  std::ofstream(dir / L"caf\u00e9.txt") << "x";
  fs::create_directories(dir / "few");
  std::ofstream(dir / "few" / "one.txt") << "x";
  wchar_t short_name[MAX_PATH];
  const std::wstring long_folder = (dir / "A Long Folder Name").wstring();
  const DWORD n = GetShortPathNameW(long_folder.c_str(), short_name, MAX_PATH);
  for (const std::u16string& p : std::vector<std::u16string>{
           u16(dir / "sub"), u16(dir / "SUB"), u16(dir / "File3.TXT"), u16(dir / "file1.txt:stream"),
           u16(dir / "file1.txt::$DATA"), u16(dir / L"caf\u00e9.txt"), u16(dir / L"CAF\u00c9.TXT"),
           u16(dir / "f*.txt"), u16(dir / "."), u16(dir) + u"\\file2.txt.", u16(dir) + u"\\file2.txt ",
           u16(dir / "A Long Folder Name"), u16(dir / "few" / "one.txt"),
           u16(dir / "few" / "two.txt"), u"C:relative.txt"})
    paths.push_back(p);
  if (n != 0 && n < MAX_PATH) paths.push_back(std::u16string(short_name, short_name + n));
  for (int i = 0; i < 9; ++i) {
    paths.push_back(u16(dir / "no-folder" / ("x" + std::to_string(i))));
    paths.push_back(u16(dir / "file0.txt" / ("x" + std::to_string(i))));
  }
  std::vector<std::u16string_view> views(paths.begin(), paths.end());
  std::vector<PathState> states(paths.size(), PathState::Unknown);
  probe_path_states(views, states);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(fs::path(std::wstring(paths[i].begin(), paths[i].end())).string());
    EXPECT_EQ(states[i], probe_path_state(paths[i]));
  }
  EXPECT_EQ(states[0], PathState::File);
  EXPECT_EQ(states[1], PathState::Absent);
  EXPECT_EQ(states[24], PathState::Dir);     // sub
  EXPECT_EQ(states[25], PathState::Dir);     // SUB
  EXPECT_EQ(states[26], PathState::File);    // File3.TXT
  EXPECT_EQ(states[29], PathState::File);    // caf\u00e9.txt
}

// A volume named without its drive letter is spelled verbatim in the
// manifest (\\?\Volume{...}\x) and probed as it stands, not taken for a UNC
// path. (Wine opens nothing through its volume names, so the verbatim form
// of a drive path stands in for one here.)
TEST(ProbePathState, AVerbatimSpellingAsItStands) {
  const fs::path dir = fresh_dir("verbatim");
  std::ofstream(dir / "file.txt") << "x";
  const std::u16string verbatim = u"\\\\?\\" + u16(dir);
  EXPECT_EQ(probe_path_state(verbatim + u"\\file.txt"), PathState::File);
  EXPECT_EQ(probe_path_state(verbatim), PathState::Dir);
  EXPECT_EQ(probe_path_state(verbatim + u"\\missing.txt"), PathState::Absent);
}

// Every file and folder under a folder, spelled under the spelling given,
// also past MAX_PATH.
TEST(WalkTree, EverythingBelowAFolder) {
  const fs::path dir = fresh_dir("walk");
  fs::create_directories(dir / "top" / "sub");
  std::ofstream(dir / "top" / "a.txt") << "a";
  std::ofstream(dir / "top" / "sub" / "b.txt") << "b";
  std::wstring deep = L"\\\\?\\" + (dir / "top" / "sub").wstring();
  for (int i = 0; i < 3; ++i) {
    deep += L"\\" + std::wstring(120, wchar_t(L'k' + i));
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
  }
  HANDLE h = CreateFileW((deep + L"\\c.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  std::map<std::u16string, PathState> seen;
  const std::u16string top = u16(dir / "top");
  walk_tree(top, [&](std::u16string_view path, PathState state) { seen.emplace(path, state); });
  std::u16string chain = top + u"\\sub";
  std::map<std::u16string, PathState> expected = {{top + u"\\a.txt", PathState::File},
                                                  {top + u"\\sub", PathState::Dir},
                                                  {top + u"\\sub\\b.txt", PathState::File}};
  for (int i = 0; i < 3; ++i) {
    chain += u"\\" + std::u16string(120, char16_t(u'k' + i));
    expected.emplace(chain, PathState::Dir);
  }
  expected.emplace(chain + u"\\c.txt", PathState::File);
  EXPECT_TRUE(seen == expected) << seen.size() << " paths";
  std::size_t nothing = 0;
  walk_tree(top + u"\\missing", [&](std::u16string_view, PathState) { ++nothing; });
  EXPECT_EQ(nothing, 0u);
  DeleteFileW((deep + L"\\c.txt").c_str());
  for (int i = 0; i < 3; ++i, deep.resize(deep.rfind(L'\\'))) RemoveDirectoryW(deep.c_str());
}

// The drive of the current folder by its volume's device name and volume
// name, and a record spelled through either read as a path on the drive.
// (Wine opens nothing through those names, so the records are made up.)
TEST(VolumeDrives, TheCurrentDriveByItsOtherNames) {
  const std::u16string here = u16(fs::current_path());
  ASSERT_EQ(here[1], u':');
  const std::u16string drive = here.substr(0, 2);
  const std::vector<VolumeDrive> volumes = volume_drives();
  std::u16string device, volume;
  for (const VolumeDrive& v : volumes) {
    if (v.drive != drive) continue;
    if (v.volume.starts_with(u"\\Device\\")) device = v.volume;
    if (v.volume.starts_with(u"\\\\?\\Volume{") && v.volume.ends_with(u"\\")) volume = v.volume;
  }
  ASSERT_FALSE(device.empty());
  ASSERT_FALSE(volume.empty());
  Reduction r({{}, {}, {volumes, {}}});
  const std::u16string rest = here.substr(2) + u"\\x";
  r.add(0, u"\\??\\GLOBALROOT" + device + rest);
  r.add(1, u"\\??\\" + volume.substr(4) + rest.substr(1));
  r.add(0, u"\\??\\" + here + u"\\X");
  const Manifest m = r.finish({}, nullptr, 0);
  ASSERT_EQ(m.inputs.size(), 1u);
  EXPECT_TRUE(m.inputs[0].path == here + u"\\x") << fs::path(std::wstring(m.inputs[0].path.begin(), m.inputs[0].path.end()));
  EXPECT_TRUE(m.inputs[0].changed_by_task);
  ASSERT_EQ(m.outputs.size(), 1u);
}

TEST(ManifestFile, KeptOnlyOnceCommitted) {
  const fs::path dir = fresh_dir("file");
  const fs::path path = dir / "m.json";
  std::ofstream(path) << "{\"old\": true}";
  {
    auto made = ManifestFile::create(u16(path));
    ASSERT_TRUE(std::holds_alternative<ManifestFile>(made)) << std::get<std::string>(made);
    // The old manifest is gone the moment a new run starts.
    EXPECT_NE(contents(path), "{\"old\": true}");
  }
  EXPECT_FALSE(fs::exists(path));  // dropped without a commit

  auto made = ManifestFile::create(u16(path));
  ASSERT_TRUE(std::holds_alternative<ManifestFile>(made));
  auto& file = std::get<ManifestFile>(made);
  EXPECT_EQ(file.commit("{\"version\": 1}\n"), std::nullopt);
  EXPECT_EQ(contents(path), "{\"version\": 1}\n");
  EXPECT_NE(file.commit("again"), std::nullopt);
  EXPECT_EQ(contents(path), "{\"version\": 1}\n");
}

TEST(ManifestFile, UnwritablePlaceIsAnError) {
  const fs::path dir = fresh_dir("unwritable");
  auto missing = ManifestFile::create(u16(dir / "no-folder" / "m.json"));
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  EXPECT_NE(std::get<std::string>(missing).find("cannot create the manifest"), std::string::npos);
  EXPECT_NE(std::get<std::string>(missing).find("(os error 3)"), std::string::npos) << std::get<std::string>(missing);
  auto folder = ManifestFile::create(u16(dir));
  ASSERT_TRUE(std::holds_alternative<std::string>(folder));
  EXPECT_TRUE(fs::is_directory(dir));
}

}  // namespace
}  // namespace quarn::runner::manifest
