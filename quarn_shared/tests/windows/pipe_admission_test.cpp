// The two guards of a task's pipe under Wine: the user-only security
// descriptor as the pipe carries it, and the job check on real clients (this
// process and cmd.exe children inside and outside a job, and one that is
// gone before it is checked). Wine stores the descriptor but enforces none
// of it (docs/runner-guide.md); the job check it answers as Windows does.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <variant>

#include "quarn_shared/ipc/pipe_admission.h"
#include "support/windows/object_security.h"

namespace quarn {
namespace {

std::wstring fresh_name() {
  static std::atomic<int> n{0};
  return L"\\\\.\\pipe\\quarn-admission-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(n++);
}

struct Pipe {
  explicit Pipe(const UserOnlyPipeSecurity& security)
      : name(fresh_name()),
        handle(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES,
                                4096, 4096, 0, static_cast<SECURITY_ATTRIBUTES*>(security.attributes()))) {}
  ~Pipe() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  std::wstring name;
  HANDLE handle;
};

UserOnlyPipeSecurity security() {
  auto made = UserOnlyPipeSecurity::create();
  if (auto* e = std::get_if<PipeGuardError>(&made)) ADD_FAILURE() << e->call << " failed: " << e->os_error;
  return std::get<UserOnlyPipeSecurity>(std::move(made));
}

// A child that opens the pipe for writing (cmd's redirection), writes a line
// and exits; `job`: put in it before it runs.
PROCESS_INFORMATION start_writer(const std::wstring& pipe, HANDLE job) {
  std::wstring command = L"cmd.exe /c \"echo x>" + pipe + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                             &startup, &info));
  if (job != nullptr) {
    EXPECT_TRUE(AssignProcessToJobObject(job, info.hProcess));
  }
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  return info;
}

void connect(HANDLE instance) {
  const BOOL ok = ConnectNamedPipe(instance, nullptr);
  EXPECT_TRUE(ok || GetLastError() == ERROR_PIPE_CONNECTED || GetLastError() == ERROR_NO_DATA) << GetLastError();
}

TEST(PipeAdmission, TheDescriptorAllowsTheCurrentUserAlone) {
  auto guard = security();
  Pipe pipe(guard);
  ASSERT_NE(pipe.handle, INVALID_HANDLE_VALUE) << GetLastError();
  const auto access = test_support::sole_current_user_access(pipe.handle);
  ASSERT_TRUE(std::holds_alternative<ACCESS_MASK>(access)) << std::get<std::string>(access);
  EXPECT_EQ(std::get<ACCESS_MASK>(access), static_cast<DWORD>(FILE_GENERIC_READ | FILE_GENERIC_WRITE));
}

TEST(PipeAdmission, OnlyAProcessInTheJobIsAdmitted) {
  auto guard = security();
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  // The check needs no more than querying the job.
  HANDLE query_only = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), job, GetCurrentProcess(), &query_only, JOB_OBJECT_QUERY, FALSE, 0));
  for (const bool inside : {true, false}) {
    SCOPED_TRACE(inside ? "a child in the job" : "a child outside it");
    Pipe pipe(guard);
    ASSERT_NE(pipe.handle, INVALID_HANDLE_VALUE);
    const PROCESS_INFORMATION child = start_writer(pipe.name, inside ? job : nullptr);
    connect(pipe.handle);
    const PipeClient client = check_pipe_client(pipe.handle, query_only);
    EXPECT_EQ(client.pid, child.dwProcessId);
    EXPECT_EQ(client.verdict, inside ? PipeClient::Verdict::InTheJob : PipeClient::Verdict::OutsideTheJob);
    if (!inside) {
      EXPECT_TRUE(client.image.ends_with(u"cmd.exe")) << refusal_reason(client);
      EXPECT_EQ(refusal_reason(client).rfind("process " + std::to_string(child.dwProcessId) + " (", 0), 0u);
      EXPECT_TRUE(refusal_reason(client).ends_with(".exe) is not in the task")) << refusal_reason(client);
    }
    WaitForSingleObject(child.hProcess, 30000);
    CloseHandle(child.hProcess);
  }
  // This process is in no job of the test's: refused like any outsider.
  Pipe pipe(guard);
  HANDLE self = CreateFileW(pipe.name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(self, INVALID_HANDLE_VALUE) << GetLastError();
  connect(pipe.handle);
  const PipeClient client = check_pipe_client(pipe.handle, query_only);
  EXPECT_EQ(client.pid, GetCurrentProcessId());
  EXPECT_EQ(client.verdict, PipeClient::Verdict::OutsideTheJob);
  CloseHandle(self);
  CloseHandle(query_only);
  CloseHandle(job);
}

// A client that wrote and exited before it was checked, no handle to its
// process left here: never admitted from outside the job. From inside it is
// admitted while the system still knows the process (Wine keeps it as long
// as the job lives), else refused as one that cannot be checked.
TEST(PipeAdmission, AClientThatIsGoneIsNeverAdmittedFromOutside) {
  auto guard = security();
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  for (const bool inside : {true, false}) {
    SCOPED_TRACE(inside ? "it was in the job" : "it was outside");
    Pipe pipe(guard);
    ASSERT_NE(pipe.handle, INVALID_HANDLE_VALUE);
    const PROCESS_INFORMATION child = start_writer(pipe.name, inside ? job : nullptr);
    WaitForSingleObject(child.hProcess, 30000);
    CloseHandle(child.hProcess);
    connect(pipe.handle);
    const PipeClient client = check_pipe_client(pipe.handle, job);
    EXPECT_EQ(client.pid, child.dwProcessId);
    if (client.verdict == PipeClient::Verdict::Unknown) {
      EXPECT_EQ(refusal_reason(client).rfind("cannot check process " + std::to_string(child.dwProcessId) +
                                                 ": OpenProcess: ",
                                             0),
                0u)
          << refusal_reason(client);
    } else {
      EXPECT_EQ(client.admitted(), inside) << refusal_reason(client);
    }
  }
  CloseHandle(job);
}

TEST(PipeAdmission, AnInstanceWithoutAClientIsUnknown) {
  auto guard = security();
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  const PipeClient client = check_pipe_client(INVALID_HANDLE_VALUE, job);
  EXPECT_EQ(client.verdict, PipeClient::Verdict::Unknown);
  EXPECT_EQ(refusal_reason(client).rfind("cannot check the client's process: GetNamedPipeClientProcessId: ", 0), 0u)
      << refusal_reason(client);
  CloseHandle(job);
}

}  // namespace
}  // namespace quarn
