// How recorded paths are spelled and folded: the forms the hooks record, the
// forms a declaration may take, and what is no file at all.
#include "manifest/path_key.h"

#include <gtest/gtest.h>

#include "support/records.h"

#include <vector>

namespace quarn::runner::manifest {
namespace {

struct SplitCase {
  std::u16string_view raw;
  PathKind kind;
  std::u16string_view spelling = {};  // File only
  std::u16string_view key = {};       // File only
};

const SplitCase SPLIT_CASES[] = {
    // The NT and verbatim prefixes go; case and separators fold into the key.
    {u"\\??\\C:\\src\\main.c", PathKind::File, u"C:\\src\\main.c", u"C:\\SRC\\MAIN.C"},
    {u"\\\\?\\c:\\Src\\MAIN.c", PathKind::File, u"c:\\Src\\MAIN.c", u"C:\\SRC\\MAIN.C"},
    {u"C:/src/main.c", PathKind::File, u"C:/src/main.c", u"C:\\SRC\\MAIN.C"},
    {u"\\GLOBAL??\\C:\\x", PathKind::File, u"C:\\x", u"C:\\X"},
    {u"\\\\.\\C:\\x", PathKind::File, u"C:\\x", u"C:\\X"},
    // Trailing separators go, except the one of a drive's root.
    {u"\\\\?\\C:\\w\\", PathKind::File, u"C:\\w", u"C:\\W"},
    {u"\\??\\C:\\w\\\\/", PathKind::File, u"C:\\w", u"C:\\W"},
    {u"\\\\?\\C:\\", PathKind::File, u"C:\\", u"C:\\"},
    {u"\\??\\Z:\\\\", PathKind::File, u"Z:\\", u"Z:\\"},
    {u"C:\\", PathKind::File, u"C:\\", u"C:\\"},
    // UNC in its three spellings.
    {u"\\??\\UNC\\srv\\Share\\x", PathKind::File, u"\\\\srv\\Share\\x", u"\\\\SRV\\SHARE\\X"},
    {u"\\\\?\\unc\\srv\\share\\", PathKind::File, u"\\\\srv\\share", u"\\\\SRV\\SHARE"},
    {u"\\\\srv\\share\\x\\", PathKind::File, u"\\\\srv\\share\\x", u"\\\\SRV\\SHARE\\X"},
    // A volume without a drive letter keeps its verbatim prefix (without it
    // the spelling would be a relative path); alone it is the volume itself.
    {u"\\??\\Volume{1d2e}\\x", PathKind::File, u"\\\\?\\Volume{1d2e}\\x", u"\\\\?\\VOLUME{1D2E}\\X"},
    {u"\\\\.\\volume{1d2e}\\x\\", PathKind::File, u"\\\\?\\volume{1d2e}\\x", u"\\\\?\\VOLUME{1D2E}\\X"},
    {u"\\\\?\\Volume{1d2e}\\\\", PathKind::File, u"\\\\?\\Volume{1d2e}\\", u"\\\\?\\VOLUME{1D2E}\\"},
    {u"\\??\\HarddiskVolume3\\a", PathKind::File, u"\\\\?\\HarddiskVolume3\\a", u"\\\\?\\HARDDISKVOLUME3\\A"},
    {u"\\??\\Volume{1d2e}", PathKind::Device},
    {u"\\??\\PhysicalDrive0", PathKind::Device},
    {u"\\??\\MountPointManager", PathKind::Device},  // opened by the volume functions
    {u"\\Device\\HarddiskVolume3", PathKind::Device},
    {u"\\Device\\MountPointManager", PathKind::Device},
    {u"\\Device\\HarddiskVolume3\\", PathKind::File, u"\\Device\\HarddiskVolume3\\", u"\\DEVICE\\HARDDISKVOLUME3\\"},
    {u"\\Device\\", PathKind::Object},
    // \??\GLOBALROOT leads back to the object manager's root, \??\Global to
    // the DOS names: the rest is classified as if it stood alone.
    {u"\\??\\GLOBALROOT\\Device\\HarddiskVolume1\\x", PathKind::File, u"\\Device\\HarddiskVolume1\\x",
     u"\\DEVICE\\HARDDISKVOLUME1\\X"},
    {u"\\\\.\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1\\x", PathKind::File,
     u"\\Device\\HarddiskVolumeShadowCopy1\\x", u"\\DEVICE\\HARDDISKVOLUMESHADOWCOPY1\\X"},
    {u"\\\\?\\globalroot\\??\\C:\\x", PathKind::File, u"C:\\x", u"C:\\X"},
    {u"\\??\\Global\\C:\\x", PathKind::File, u"C:\\x", u"C:\\X"},
    {u"\\??\\GLOBALROOT\\Device\\NamedPipe\\x", PathKind::Device},
    {u"\\\\?\\GLOBALROOT\\Device\\Null", PathKind::Device},
    {u"\\??\\GLOBALROOT\\??\\pipe\\x", PathKind::Device},
    {u"\\??\\GLOBALROOT\\KnownDlls\\kernel32.dll", PathKind::Object},
    {u"\\??\\GLOBALROOT", PathKind::Object},
    {u"\\??\\GLOBALROOT\\\\srv\\share", PathKind::Object},
    {u"\\??\\GLOBALROOTS\\x", PathKind::File, u"\\\\?\\GLOBALROOTS\\x", u"\\\\?\\GLOBALROOTS\\X"},
    // Kept as recorded: drive-relative names, volumes under \Device, a
    // reserved name inside a folder (a verbatim path can name such a file).
    {u"C:main.c", PathKind::File, u"C:main.c", u"C:MAIN.C"},
    {u"\\Device\\HarddiskVolume3\\x\\", PathKind::File, u"\\Device\\HarddiskVolume3\\x",
     u"\\DEVICE\\HARDDISKVOLUME3\\X"},
    {u"\\\\?\\C:\\dir\\nul", PathKind::File, u"C:\\dir\\nul", u"C:\\DIR\\NUL"},
    {u"\\??\\C:\\pipe\\x", PathKind::File, u"C:\\pipe\\x", u"C:\\PIPE\\X"},
    // The unnamed data stream is the file; a named stream is a path of its own.
    {u"\\??\\C:\\w\\a.txt::$DATA", PathKind::File, u"C:\\w\\a.txt", u"C:\\W\\A.TXT"},
    {u"\\??\\C:\\w\\a.txt::$data", PathKind::File, u"C:\\w\\a.txt", u"C:\\W\\A.TXT"},
    {u"\\??\\C:\\w\\a.txt:zone", PathKind::File, u"C:\\w\\a.txt:zone", u"C:\\W\\A.TXT:ZONE"},
    // Letters beyond ASCII fold as pairs; nothing folds onto ASCII.
    {u"\\??\\C:\\\u00e4rger\\\u00df\u00ff", PathKind::File, u"C:\\\u00e4rger\\\u00df\u00ff",
     u"C:\\\u00c4RGER\\\u00df\u0178"},
    {u"\\??\\C:\\\u0131\u017f\u044f\u03c9", PathKind::File, u"C:\\\u0131\u017f\u044f\u03c9",
     u"C:\\\u0131\u017f\u042f\u03a9"},
    // Devices and pipes.
    {u"\\??\\NUL", PathKind::Device},
    {u"\\??\\nul:", PathKind::Device},
    {u"NUL", PathKind::Device},
    {u"\\??\\CON", PathKind::Device},
    {u"\\??\\NUL\\x", PathKind::Device},  // the device, given a name of its own
    {u"\\??\\CONOUT$", PathKind::Device},
    {u"\\??\\com1", PathKind::Device},
    {u"\\??\\LPT9", PathKind::Device},
    {u"\\\\.\\NUL", PathKind::Device},
    {u"\\??\\pipe\\quarn-run-1234", PathKind::Device},
    {u"\\\\.\\pipe\\x", PathKind::Device},
    {u"\\??\\PIPE\\", PathKind::Device},
    {u"\\??\\MailSlot\\x", PathKind::Device},
    {u"\\Device\\NamedPipe\\x", PathKind::Device},
    {u"\\Device\\Null", PathKind::Device},
    {u"\\device\\condrv\\Connect", PathKind::Device},
    {u"\\\\.\\PhysicalDrive0", PathKind::Device},
    {u"\\\\.\\C:", PathKind::Device},
    {u"\\??\\C:", PathKind::Device},  // the volume, not its root folder
    // Object-manager names and nothing at all.
    {u"\\KnownDlls\\kernel32.dll", PathKind::Object},
    {u"\\Sessions\\1\\BaseNamedObjects", PathKind::Object},
    {u"\\", PathKind::Object},
    {u"", PathKind::Empty},
    {u"\\??\\", PathKind::Empty},
    {u"\\\\?\\UNC\\", PathKind::Empty},
};

TEST(PathKey, SpellingAndKey) {
  for (const SplitCase& c : SPLIT_CASES) {
    SCOPED_TRACE(test_support::escaped(c.raw));
    const PathSpan span = split_path(c.raw);
    EXPECT_EQ(span.kind, c.kind);
    if (c.kind != PathKind::File) continue;
    EXPECT_EQ(test_support::escaped(spelling_of(c.raw, span)), test_support::escaped(c.spelling));
    std::u16string key;
    append_key(key, c.raw, span);
    EXPECT_EQ(test_support::escaped(key), test_support::escaped(c.key));
    // The spelling folds to the same key: a declaration in the manifest's
    // own form names the same entry.
    EXPECT_EQ(test_support::escaped(key_of(c.spelling)), test_support::escaped(c.key));
  }
}

TEST(PathKey, FoldUnit) {
  const std::pair<char16_t, char16_t> cases[] = {
      {u'a', u'A'},       {u'z', u'Z'},       {u'A', u'A'},       {u'/', u'\\'},      {u'_', u'_'},
      {0x00E9, 0x00C9},   {0x00FF, 0x0178},   {0x0101, 0x0100},   {0x0100, 0x0100},   {0x044F, 0x042F},
      {0x03C9, 0x03A9},   {0x0131, 0x0131},   {0x017F, 0x017F},   {0x00B5, 0x00B5},   {0xD800, 0xD800},
      {0xDFFF, 0xDFFF},   {0xFF41, 0xFF21},   {0xFFFF, 0xFFFF},   {0x0000, 0x0000},
      // Pairs newer than a volume's table may be two names there: Georgian
      // Mkhedruli/Mtavruli (Unicode 11), Cherokee small letters (8.0),
      // Latin Extended-B's late capitals (5.0).
      {0x10D0, 0x10D0},   {0x1C90, 0x1C90},   {0xAB70, 0xAB70},   {0x0180, 0x0180},   {0x0250, 0x0250},
  };
  for (auto [in, out] : cases) EXPECT_EQ(unsigned(fold_unit(in)), unsigned(out)) << unsigned(in);
}

TEST(PathKey, RootsAndComponents) {
  const std::pair<std::u16string_view, std::vector<std::u16string_view>> cases[] = {
      {u"C:\\a\\\\b/c", {u"C:", u"a", u"b", u"c"}},
      {u"C:\\", {u"C:"}},
      {u"C:x", {u"C:", u"x"}},
      {u"\\\\srv\\share\\x", {u"\\\\srv\\share", u"x"}},
      {u"\\\\srv", {u"\\\\srv"}},
      {u"\\\\?\\Volume{1d2e}\\x\\y", {u"\\\\?\\Volume{1d2e}", u"x", u"y"}},
      {u"\\Device\\HarddiskVolume3\\", {u"\\Device\\HarddiskVolume3"}},
      {u"rel\\x", {u"", u"rel", u"x"}},
  };
  for (const auto& [spelling, expected] : cases) {
    std::vector<std::u16string_view> seen = {spelling.substr(0, root_length(spelling))};
    for_each_component(spelling, [&](std::u16string_view c) { seen.push_back(c); });
    EXPECT_EQ(seen, expected) << test_support::escaped(spelling);
  }
}

TEST(PathKey, ShortNames) {
  // As Windows and Wine make them, and long names that only might be.
  for (std::u16string_view name : {u"PROGRA~1", u"ABCDEF~2.TXT", u"A_VE~5VY.TEX", u"DATA~KRX", u"progra~1", u"x~y",
                                   u"AB~1.C"})
    EXPECT_TRUE(may_be_short_name(name)) << test_support::escaped(name);
  for (std::u16string_view name : {u"Program Files", u"~1", u"~abc", u"ABCDEFGH~1", u"AB~1.TEXT", u"AB~", u"A~.TXT",
                                   u"A~1.B.C", u"A B~1", u"AB~1*", u"\u00c4B~1", u"plain.txt", u"X"})
    EXPECT_FALSE(may_be_short_name(name)) << test_support::escaped(name);
  EXPECT_TRUE(may_hold_short_name(u"C:\\PROGRA~1\\Common Files\\x.dll"));
  EXPECT_TRUE(may_hold_short_name(u"\\\\srv\\share\\DATA~KRX"));
  EXPECT_FALSE(may_hold_short_name(u"C:\\Program Files\\long~name.txt"));
  EXPECT_FALSE(may_hold_short_name(u"\\\\srv~1\\share~1\\x"));  // a server and share have none
}

TEST(PathKey, DotComponents) {
  const std::pair<std::u16string_view, std::u16string_view> cases[] = {
      {u"C:\\w\\./out/b.json", u"C:\\w\\out\\b.json"},
      {u"C:\\w\\a\\..\\b", u"C:\\w\\b"},
      {u"C:\\..\\..\\x", u"C:\\x"},
      {u"C:\\w\\..", u"C:\\"},
      {u"C:\\w\\.", u"C:\\w"},
      {u"\\\\srv\\share\\..\\x", u"\\\\srv\\share\\x"},
      {u"\\\\?\\Volume{1d2e}\\a\\..\\b", u"\\\\?\\Volume{1d2e}\\b"},
      {u"C:\\w\\...\\.x", u"C:\\w\\...\\.x"},  // no dot component: as it was
      {u"C:/w/x", u"C:/w/x"},
      {u"a\\..\\b", u"b"},
  };
  for (auto [in, out] : cases)
    EXPECT_EQ(test_support::escaped(without_dot_components(in)), test_support::escaped(out)) << test_support::escaped(in);
}

TEST(PathKey, Ancestors) {
  const std::pair<std::u16string_view, std::vector<std::u16string_view>> cases[] = {
      {u"C:\\A\\B", {u"C:\\", u"C:\\A"}},
      {u"C:\\A", {u"C:\\"}},
      {u"C:\\", {}},
      {u"C:A", {}},
      {u"\\\\SRV\\SHARE\\X", {u"\\\\SRV", u"\\\\SRV\\SHARE"}},
      {u"\\DEVICE\\HARDDISKVOLUME3\\X", {u"\\DEVICE", u"\\DEVICE\\HARDDISKVOLUME3\\"}},
      {u"\\DEVICE\\HARDDISKVOLUME3\\", {u"\\DEVICE"}},
      {u"\\\\?\\VOLUME{1D2E}\\X\\Y", {u"\\\\?\\VOLUME{1D2E}\\", u"\\\\?\\VOLUME{1D2E}\\X"}},
      {u"\\\\?\\VOLUME{1D2E}\\", {}},
  };
  for (const auto& [key, expected] : cases) {
    std::vector<std::u16string_view> seen;
    for_each_ancestor(key, [&](std::u16string_view p) { seen.push_back(p); });
    EXPECT_EQ(seen, expected) << test_support::escaped(key);
  }
}

}  // namespace
}  // namespace quarn::runner::manifest
