/*
 * Starts a program with its output sent to two files, waits for it and returns the exit code with
 * both texts. Files rather than pipes mean the child can't block on a full pipe while nobody
 * reads. The handle member carries the state: -1 means there is nothing left to wait for, and
 * finishing or moving from an object sets it.
 */
#include "child_process.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quarn::testing {
namespace {

// Binary mode keeps line endings as the child wrote them. A file that can't be opened gives an
// empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

#ifdef _WIN32
std::wstring quote(const std::wstring& arg) { return L"\"" + arg + L"\""; }

HANDLE inheritable_file(const std::filesystem::path& p) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<NativeString>& args,
                           const std::filesystem::path& dir, const std::string& name)
    : out_(dir / (name + ".out")), err_(dir / (name + ".err")) {
#ifdef _WIN32
  // The program has no separate argument in the call below, so it is the first token here and
  // needs quotes if its path has spaces. CreateProcessW may also write to this buffer, so it can't
  // be const.
  std::wstring cmd = quote(program.wstring());
  for (const auto& a : args) cmd += L" " + quote(a);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = inheritable_file(out_);
  si.hStdError = inheritable_file(err_);
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  // The child has its own inherited copies, so the parent's can be closed whether or not the start
  // succeeded.
  CloseHandle(si.hStdOutput);
  CloseHandle(si.hStdError);
  if (!ok) throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()));
  CloseHandle(pi.hThread);
  handle_ = reinterpret_cast<std::intptr_t>(pi.hProcess);
#else
  std::vector<std::string> storage{program.string()};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into storage, so storage must be complete before this loop; a later insertion
  // could move the strings.
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = ::fork();
  // The dup2 copies don't inherit O_CLOEXEC, so descriptors 1 and 2 survive execv while the
  // originals close. If execv fails, _exit reports 127 without running the parent's exit handlers
  // in the child.
  if (pid == 0) {
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  if (pid < 0) throw std::runtime_error("fork failed");
  handle_ = pid;
#endif
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : out_(std::move(other.out_)), err_(std::move(other.err_)), handle_(other.handle_) {
  other.handle_ = -1;
}

// Blocks until the child ends if finish was not called, so no child is left unreaped.
ChildProcess::~ChildProcess() {
  if (handle_ != -1) finish();
}

// Call this once, on an object that still holds its child, because the handle is given up here.
ChildOutcome ChildProcess::finish() {
  ChildOutcome o;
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
  o.exit_code = WIFEXITED(status) ? std::uint32_t(WEXITSTATUS(status)) : 128u + std::uint32_t(WTERMSIG(status));
#endif
  handle_ = -1;
  // The files are read only after the wait, when the child has finished writing.
  o.out = read_file(out_);
  o.err = read_file(err_);
  return o;
}

ChildOutcome run_child(const std::filesystem::path& program, const std::vector<NativeString>& args,
                       const std::filesystem::path& dir) {
  return ChildProcess(program, args, dir, "child").finish();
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

}  // namespace quarn::testing
