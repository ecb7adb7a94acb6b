/*
 * Starts a child with redirected standard streams and later turns its end into a `ChildOutcome`.
 * The constructor opens the stream files, launches the program and closes its own copies, leaving
 * just the process in `handle_`. `finish` waits, decodes the exit code and only then reads the
 * files, so the texts are complete. A `handle_` of -1 means there is nothing to wait for, which is
 * how moved-from, finished and never-started objects are told apart from running ones.
 */
#include "support/child_process.h"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quarn::test_support {
namespace {

#ifdef _WIN32
std::wstring quote(const std::wstring& arg) { return L"\"" + arg + L"\""; }

HANDLE inheritable_file(const std::filesystem::path& p, bool write) {
  // TRUE makes the handle inheritable; without it the child could not use it as a standard stream.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(p.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::wstring command_line_of(const std::filesystem::path& program, const std::vector<NativeString>& args) {
  std::wstring cmd = quote(program.wstring());
  for (const auto& a : args) cmd += L" " + quote(a);
  return cmd;
}
#endif

}  // namespace

#ifdef _WIN32
ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<NativeString>& args,
                           const std::filesystem::path& dir, const std::string& name)
    : ChildProcess(command_line_of(program, args), {}, dir, name) {}

ChildProcess::ChildProcess(const std::wstring& command_line, const std::filesystem::path& cwd,
                           const std::filesystem::path& dir, const std::string& name)
    : out_(dir / (name + ".out")), err_(dir / (name + ".err")) {
  // CreateProcessW may write into its command line buffer, so it gets a private copy.
  std::wstring cmd = command_line;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inheritable_file(L"NUL", false);
  si.hStdOutput = inheritable_file(out_, true);
  si.hStdError = inheritable_file(err_, true);
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
  // Taken before the CloseHandle calls, which could replace the error code.
  const DWORD error = GetLastError();
  CloseHandle(si.hStdInput);
  CloseHandle(si.hStdOutput);
  CloseHandle(si.hStdError);
  if (!ok) {
    start_error_ = "CreateProcessW failed: " + std::to_string(error);
    // `handle_` stays -1, so the destructor does not wait, and `finish` reports the stored reason.
    return;
  }
  CloseHandle(pi.hThread);
  handle_ = reinterpret_cast<std::intptr_t>(pi.hProcess);
}
#else
ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<NativeString>& args,
                           const std::filesystem::path& dir, const std::string& name)
    : out_(dir / (name + ".out")), err_(dir / (name + ".err")) {
  std::vector<std::string> storage{program.string()};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into `storage`, which must not grow or change from here on.
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  // Close-on-exec drops these descriptors in the new program, while the dup2 copies on 0, 1 and 2
  // stay open because dup2 does not carry the flag over.
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = ::fork();
  // The child leaves through `_exit`, so the parent's exit handlers and buffered output do not run
  // twice. A failed exec therefore appears as exit code 127, not in `start_error_`.
  if (pid == 0) {
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in);
  ::close(out);
  ::close(err);
  if (pid < 0) throw std::runtime_error("fork failed");
  handle_ = pid;
}
#endif

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      handle_(other.handle_),
      start_error_(std::move(other.start_error_)) {
  // Leaves the source with nothing to wait for; otherwise two objects would reap one process.
  other.handle_ = -1;
  other.start_error_.clear();
}

ChildProcess::~ChildProcess() {
  // Blocks until the child ends, so dropping an unfinished object neither leaks the handle nor
  // leaves a zombie.
  if (handle_ != -1) finish();
}

ChildOutcome ChildProcess::finish() {
  ChildOutcome o;
  if (!start_error_.empty()) {
    o.exit_code = 0xDEAD;
    o.err = start_error_;
    return o;
  }
#ifdef _WIN32
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  WaitForSingleObject(h, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  CloseHandle(h);
  o.exit_code = code;
#else
  int status = 0;
  ::waitpid(pid_t(handle_), &status, 0);
  // Death by signal 9 gives 128 + 9 = 137.
  o.exit_code = WIFEXITED(status) ? std::uint32_t(WEXITSTATUS(status)) : 128u + std::uint32_t(WTERMSIG(status));
#endif
  // Cleared before the reads, so that the destructor does not wait again even if one of them
  // throws.
  handle_ = -1;
  o.out = read_file(out_);
  o.err = read_file(err_);
  return o;
}

ChildOutcome run_child(const std::filesystem::path& program, const std::vector<NativeString>& args,
                       const std::filesystem::path& dir) {
  return ChildProcess(program, args, dir, "child").finish();
}

#ifdef _WIN32
ChildOutcome run_captured(const std::wstring& command_line, const std::filesystem::path& cwd) {
  // The empty name makes the output files exactly `.out` and `.err`.
  ChildOutcome o = ChildProcess(command_line, cwd, cwd, "").finish();
  std::error_code ec;
  std::filesystem::remove(cwd / ".out", ec);
  std::filesystem::remove(cwd / ".err", ec);
  return o;
}
#endif

std::filesystem::path win32_bin_directory() {
#ifdef QUARN_WIN32_BIN_DIR
  std::string dir = QUARN_WIN32_BIN_DIR;
#ifdef _WIN32
  // A folder of the Linux host that builds the trees is drive Z: under Wine.
  if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;
#endif
  return std::filesystem::path(dir);
#else
  return {};
#endif
}

}  // namespace quarn::test_support
