// Test support: run a program as a child with its standard output and error
// going to files, and collect its exit code and both texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quarn::testing {

using NativeString = std::filesystem::path::string_type;

// An ASCII text in the platform's argument form.
inline NativeString native(std::string_view ascii) { return NativeString(ascii.begin(), ascii.end()); }

struct ChildOutcome {
  // The exit code; on POSIX a signal's death is 128 + the signal number.
  std::uint32_t exit_code = 0;
  std::string out, err;
};

class ChildProcess {
 public:
  // Starts `program` with `args`; its output goes to `name`.out / `name`.err in `dir`.
  ChildProcess(const std::filesystem::path& program, const std::vector<NativeString>& args,
               const std::filesystem::path& dir, const std::string& name);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();
  // Waits for the child and collects what it wrote.
  ChildOutcome finish();

 private:
  std::filesystem::path out_, err_;
  std::intptr_t handle_ = -1;  // process handle (Windows) or pid (POSIX)
};

ChildOutcome run_child(const std::filesystem::path& program, const std::vector<NativeString>& args,
                       const std::filesystem::path& dir);

// The folder of the running test program (programs it drives sit beside it).
std::filesystem::path own_directory();

}  // namespace quarn::testing
