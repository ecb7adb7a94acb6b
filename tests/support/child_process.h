// Test support: run a program as a child with its standard input from the
// null device and its standard output and error going to files, and collect
// its exit code and both texts. Files, not pipes: node.exe under Wine refuses
// piped standard streams.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"

namespace quarn::test_support {

using NativeString = std::filesystem::path::string_type;

// An ASCII text in the platform's argument form.
inline NativeString native(std::string_view ascii) { return NativeString(ascii.begin(), ascii.end()); }

struct ChildOutcome {
  // The exit code; on POSIX a signal's death is 128 + the signal number. A
  // program that cannot be started gives 0xDEAD and the reason in `err`.
  std::uint32_t exit_code = 0;
  std::string out, err;
};

class ChildProcess {
 public:
  // Starts `program` with `args`; its output goes to `name`.out / `name`.err in `dir`.
  ChildProcess(const std::filesystem::path& program, const std::vector<NativeString>& args,
               const std::filesystem::path& dir, const std::string& name);
#ifdef _WIN32
  // Starts a ready-made command line in `cwd` (this process's own when empty).
  ChildProcess(const std::wstring& command_line, const std::filesystem::path& cwd, const std::filesystem::path& dir,
               const std::string& name);
#endif
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();
  // Waits for the child and collects what it wrote.
  ChildOutcome finish();
  // The reason it could not be started; empty when it runs.
  const std::string& start_error() const { return start_error_; }
#ifdef _WIN32
  // The process handle (full access), while the child has not been finished.
  void* native_handle() const { return reinterpret_cast<void*>(handle_); }
#endif

 private:
  std::filesystem::path out_, err_;
  std::intptr_t handle_ = -1;  // process handle (Windows) or pid (POSIX)
  std::string start_error_;
};

ChildOutcome run_child(const std::filesystem::path& program, const std::vector<NativeString>& args,
                       const std::filesystem::path& dir);

#ifdef _WIN32
// Runs a ready-made command line in `cwd` and waits for it; its output files
// (.out, .err in `cwd`) are removed once read.
ChildOutcome run_captured(const std::wstring& command_line, const std::filesystem::path& cwd);
#endif

// The win32 tree's bin folder, where the win64 tree's tests of 32-bit
// processes find their 32-bit programs and DLL (scripts/dev test builds that
// tree first). Empty when the tree was configured without it.
std::filesystem::path win32_bin_directory();

}  // namespace quarn::test_support
