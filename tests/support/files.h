// Test support: files and folders. The helpers every test program needs,
// written once for every module's tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quarn::test_support {

// The whole content of a file, or "<missing>" when it cannot be opened (so
// that an assertion over it says so). Opened with every share mode: the file
// may still be open in a process that wrote it.
std::string read_file(const std::filesystem::path& path);

// Writes `text` as the whole file, replacing it; false when it cannot.
bool write_text(const std::filesystem::path& path, std::string_view text);

// The folder of the running test program (the programs it drives sit beside it).
std::filesystem::path own_directory();

// A fresh directory under the system's temporary folder, removed when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / std::filesystem::path(name); }

 private:
  std::filesystem::path path_;
};

}  // namespace quarn::test_support
