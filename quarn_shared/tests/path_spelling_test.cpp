#include "quarn_shared/path_spelling.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace quarn::path_spelling;

TEST(PathSpelling, Verbatim) {
  struct Case {
    std::u16string full, verbatim;
  } cases[] = {
      {u"C:\\a\\b", u"\\\\?\\C:\\a\\b"},
      {u"C:/a/b", u"\\\\?\\C:\\a\\b"},
      {u"\\\\srv\\share\\x", u"\\\\?\\UNC\\srv\\share\\x"},
      {u"\\\\?\\C:\\a", u"\\\\?\\C:\\a"},
      {u"\\\\.\\NUL", u"\\\\.\\NUL"},
      {u"rel\\x", u"rel\\x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verbatim(c.full), c.verbatim);
    if (c.full.find(u'/') == std::u16string::npos && c.full.substr(0, 2) != u"\\\\") {
      EXPECT_EQ(strip_verbatim(verbatim(c.full)), c.full);
    }
  }
  EXPECT_EQ(strip_verbatim(u"\\\\?\\UNC\\srv\\share\\x"), u"\\\\srv\\share\\x");
  EXPECT_EQ(strip_verbatim(u"\\\\?\\Volume{1}\\x"), u"\\\\?\\Volume{1}\\x");
}

TEST(PathSpelling, Devices) {
  for (const char16_t* device : {u"\\\\.\\NUL", u"\\\\.\\CON", u"\\\\.\\pipe\\x", u"//./nul", u"\\\\?\\GLOBALROOT\\Device\\Null"})
    EXPECT_TRUE(is_device_path(device));
  for (const char16_t* file : {u"C:\\NULx", u"\\\\.\\C:\\x", u"\\\\?\\C:\\x", u"\\\\?\\UNC\\s\\h\\x", u"\\\\srv\\s\\x",
                               u"\\\\?\\Volume{1}\\x"})
    EXPECT_FALSE(is_device_path(file));
}

// A directory as a table: verbatim prefix -> the name it holds.
struct FakeDirs {
  std::map<std::u16string, std::u16string> entries;
  mutable std::vector<std::u16string> asked;
  ElementLookup lookup() const {
    return [this](const std::u16string& p) -> std::optional<std::u16string> {
      asked.push_back(p);
      auto it = entries.find(p);
      if (it == entries.end()) return std::nullopt;
      return it->second;
    };
  }
};

TEST(PathSpelling, ExpandsOnlyWhatCanBeShort) {
  FakeDirs dirs;
  dirs.entries[u"\\\\?\\C:\\PROGRA~1"] = u"Program Files";
  dirs.entries[u"\\\\?\\C:\\Program Files\\LONGNA~1.TXT"] = u"long name.txt";
  dirs.entries[u"\\\\?\\UNC\\srv\\sh\\AB~1"] = u"abcdefghij";
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"C:\\PROGRA~1\\LONGNA~1.TXT", u"C:\\Program Files\\long name.txt"},
      {u"C:\\PROGRA~1\\plain", u"C:\\Program Files\\plain"},
      // Past the first element that is not there, kept as given.
      {u"C:\\MISSIN~1\\PROGRA~1", u"C:\\MISSIN~1\\PROGRA~1"},
      {u"\\\\srv\\sh\\AB~1\\x", u"\\\\srv\\sh\\abcdefghij\\x"},
      {u"\\\\?\\C:\\PROGRA~1", u"\\\\?\\C:\\Program Files"},
      {u"C:\\a*~1", u"C:\\a*~1"},
      {u"C:\\", u"C:\\"},
      {u"relative~1", u"relative~1"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_short_names(c.in, dirs.lookup()), c.out);
}

TEST(PathSpelling, LongPathsLookUpOneEntryPerShortElement) {
  // 40 elements of 30 units: far past where the system's own expansion fails.
  std::u16string path = u"C:";
  for (int i = 0; i < 40; ++i) path += u"\\" + std::u16string(30, char16_t(u'a' + i % 26));
  path += u"\\FILE~1.TXT";
  FakeDirs dirs;
  dirs.entries[u"\\\\?\\" + path] = u"file with a long name.txt";
  const auto out = expand_short_names(path, dirs.lookup());
  EXPECT_EQ(out, path.substr(0, path.size() - 10) + u"file with a long name.txt");
  EXPECT_EQ(dirs.asked.size(), 1u);
}

}  // namespace
