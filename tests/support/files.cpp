/*
 * Reads and writes whole files, locates the running program and manages throwaway directories.
 * Reading and writing report failure through their return value, while `TempDir` throws if it
 * cannot be set up but swallows errors during cleanup.
 */
#include "support/files.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quarn::test_support {

std::string read_file(const std::filesystem::path& path) {
#ifdef _WIN32
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out;
  char buf[4096];
  // The loop ends at end of file or on a read error, keeping what came before: 10000 bytes arrive
  // as at most 4096 at a time.
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n != 0) out.append(buf, n);
  CloseHandle(h);
  return out;
#else
  std::ifstream f(path, std::ios::binary);
  if (!f) return "<missing>";
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
#endif
}

bool write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  // A failed open or write leaves the stream bad, and flushing first brings out errors still
  // hidden in the buffer.
  return static_cast<bool>(f.flush());
}

std::filesystem::path own_directory() {
#ifdef _WIN32
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self).parent_path();
#else
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("quarn-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    // False means the name already exists, so another is drawn; other errors throw and end the
    // loop.
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  // A destructor must not throw, so errors go here and are ignored.
  std::error_code ec;
  // Read-only files (access-denied tests) must be writable to be removed on Windows.
  for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

}  // namespace quarn::test_support
