// The runner's pipe under Wine: served in this process to real clients, and
// end to end with quarn_run starting a task that talks to it.
#include <windows.h>
#include <io.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "kit/placement.h"
#include "kit_core/kit_settings.h"
#include "lum_client/connect.h"
#include "lum_client/ipc_client.h"
#include "lum_client/pipe_name.h"
#include "lum_client/wire.h"
#include "lum_ipc_str/utf.h"
#include "run/runner_pipe.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/records.h"
#include "support/windows/object_security.h"

namespace {

using namespace quarn::runner;
using lum_client::EnvMap;
using lum_client::EnvsQuery;

using quarn::test_support::read_file;
using quarn::test_support::run_captured;
using quarn::test_support::u16;
using quarn::test_support::wide;

// The folder of this test's own executable; the end-to-end test expects quarn_run.exe and
// lum_client_probe.exe beside it.
std::wstring bin_dir() { return quarn::test_support::own_directory().wstring(); }

// Splits at '\n' and drops one '\r' before it, so CRLF and LF text compare alike. A final newline
// adds no empty last line, which lets callers check exact line counts.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// The client takes the pipe's name from this process's environment, so the variable is set anew
// before each connect. It is shared by the whole process: two threads connecting to different
// pipes through this helper would overwrite each other's name. A failure is recorded here and
// gives null, so callers must still assert the pointer.
std::unique_ptr<lum_client::IpcClient> connect_to(const std::u16string& name) {
  SetEnvironmentVariableW(L"KEL_RUN_IPC_NAME", wide(name).c_str());
  auto client = lum_client::connect_from_env();
  EXPECT_TRUE(client.ok()) << (client.ok() ? "" : client.error());
  return client.ok() ? std::move(client).value() : nullptr;
}

// A plain client handle, waiting while every instance is taken (the runner
// makes the next one right after each connection).
HANDLE open_raw(const std::u16string& name) {
  for (;;) {
    HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) return h;
    // A successful wait reserves nothing: another client may take the free instance first, so the
    // loop goes back to CreateFileW and tries again.
    if (!WaitNamedPipeW(wide(name).c_str(), NMPWAIT_WAIT_FOREVER)) return INVALID_HANDLE_VALUE;
  }
}

// `Path` is stored in mixed case so that a lookup of PATH shows names match without regard to
// case. NODE_X is present but empty, which must stay distinct from a missing variable.
TaskEnv sample_env() {
  TaskEnv env;
  env.set(u"Path", u"C:\\bin");
  env.set(u"NODE_ENV", u"test");
  env.set(u"NODE_X", u"");
  env.set(u"HOME", u"h");
  return env;
}

// The job that plays the task's for the tests whose clients are this
// process: it is put in once, and stays (a process cannot leave a job).
HANDLE job_of_this_process() {
  static HANDLE job = [] {
    HANDLE j = CreateJobObjectW(nullptr, nullptr);
    if (j == nullptr || !AssignProcessToJobObject(j, GetCurrentProcess()))
      ADD_FAILURE() << "cannot put the test into a job: " << GetLastError();
    return j;
  }();
  return job;
}

// A pipe serving the processes of `job` (by default this one's).
std::unique_ptr<RunnerPipe> start(TaskEnv env, const std::optional<std::u16string>& log = std::nullopt,
                                  HANDLE job = job_of_this_process(), RunnerRequests::RefusalObserver refusals = {}) {
  auto started = RunnerPipe::start(std::move(env), log, {}, std::move(refusals));
  if (auto* error = std::get_if<PipeError>(&started)) {
    ADD_FAILURE() << error->message;
    return nullptr;
  }
  auto pipe = std::move(std::get<std::unique_ptr<RunnerPipe>>(started));
  if (job != nullptr) {
    if (auto error = pipe->admit_job(job)) ADD_FAILURE() << error->message;
  }
  return pipe;
}

// Standard error of this process, captured into a file while it lives.
class CapturedStderr {
 public:
  explicit CapturedStderr(std::wstring path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = _dup(2);
    file_ = _wfopen(path_.c_str(), L"wb");
    EXPECT_TRUE(file_ != nullptr && saved_ != -1);
    if (file_ != nullptr) _dup2(_fileno(file_), 2);
  }
  // What was said, once the capture has ended.
  std::string end() {
    if (file_ != nullptr) {
      std::fflush(stderr);
      _dup2(saved_, 2);
      _close(saved_);
      std::fclose(file_);
      file_ = nullptr;
    }
    return read_file(path_);
  }
  ~CapturedStderr() { end(); }

 private:
  std::wstring path_;
  int saved_ = -1;
  FILE* file_ = nullptr;
};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Runs `command` to its end, in `job` when one is given (put there before it
// runs); its process id.
DWORD run_child(std::wstring command, HANDLE job) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                      &info)) {
    ADD_FAILURE() << "cannot start " << lum_ipc_str::utf16_to_utf8_lossy(u16(command)) << ": " << GetLastError();
    return 0;
  }
  if (job != nullptr) {
    EXPECT_TRUE(AssignProcessToJobObject(job, info.hProcess)) << GetLastError();
  }
  ResumeThread(info.hThread);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 120000), WAIT_OBJECT_0);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return info.dwProcessId;
}

// A raw client that sends `bytes` and reports whether anything came back.
bool answered(const std::u16string& name, const std::vector<std::uint8_t>& bytes) {
  HANDLE h = open_raw(name);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  std::uint8_t byte = 0;
  const bool got = ReadFile(h, &byte, 1, &n, nullptr) && n == 1;
  CloseHandle(h);
  return got;
}

// Framed requests as a client sends them.
std::vector<std::uint8_t> framed(const lum_client::wire::Request& r) {
  const auto body = lum_client::wire::encode_request(r).value();
  std::vector<std::uint8_t> out(lum_client::wire::LENGTH_PREFIX_SIZE);
  lum_client::wire::put_length_prefix(static_cast<std::uint32_t>(body.size()), out.data());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(RunnerPipe, FreshLocalNamePerRun) {
  auto a = start(TaskEnv());
  auto b = start(TaskEnv());
  ASSERT_TRUE(a && b);
  const std::string pid = "-pid-" + std::to_string(GetCurrentProcessId());
  for (const auto* pipe : {a.get(), b.get()}) {
    const std::u16string& name = pipe->pipe_name();
    ASSERT_EQ(name.size(), std::u16string(u"\\\\.\\pipe\\quarn-run-").size() + 32 + pid.size());
    EXPECT_EQ(name.rfind(u"\\\\.\\pipe\\quarn-run-", 0), 0u);
    // The serving process's id, for the client's check.
    EXPECT_TRUE(name.ends_with(u16(std::wstring(pid.begin(), pid.end()))));
    EXPECT_EQ(lum_client::server_pid_in_pipe_name(name), std::optional<std::uint32_t>(GetCurrentProcessId()));
    EXPECT_EQ(pipe->env().get(u"KEL_RUN_IPC_NAME"), std::optional<std::u16string>(name));
  }
  EXPECT_NE(a->pipe_name(), b->pipe_name());
}

TEST(RunnerPipe, ServesEveryConnectionAndLogsEveryRequest) {
  const quarn::test_support::TempDir temp;  // removed with what the test wrote
  const std::wstring dir = temp.path().wstring();
  const std::wstring log = dir + L"\\ipc.log";
  auto pipe = start(sample_env(), u16(log));
  ASSERT_TRUE(pipe);
  // Connections are numbered in the order they are made, so this client is connection 1 and the
  // next is connection 2. The log expectations below rely on it.
  auto a = connect_to(pipe->pipe_name());
  auto b = connect_to(pipe->pipe_name());  // each client its own instance
  ASSERT_TRUE(a && b);

  auto path = a->get_env("PATH", true);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(path.value(), std::optional<std::u16string>(u"C:\\bin"));
  // The runner's own variable can be asked for like any other, and here too in another case than
  // it is stored.
  auto name = b->get_env("kel_run_ipc_name", false);
  ASSERT_TRUE(name.ok()) << name.error();
  EXPECT_EQ(name.value(), std::optional<std::u16string>(pipe->pipe_name()));
  EXPECT_TRUE(a->ignore_input("C:\\in\\a").ok());
  EXPECT_TRUE(b->ignore_output("C:\\out\\b").ok());
  // The prefix matches without regard to case, and the names come back as they are stored.
  auto prefix = a->get_envs({EnvsQuery::Kind::Prefix, "node_"}, true);
  ASSERT_TRUE(prefix.ok()) << prefix.error();
  EXPECT_EQ(prefix.value(), (EnvMap{{u"NODE_ENV", u"test"}, {u"NODE_X", u""}}));
  // The pattern has to cover the whole name: `*` takes any run of characters and `?` exactly one.
  // NODE_X has one character after its underscore and matches; NODE_ENV has three and does not.
  auto text = b->get_envs({EnvsQuery::Kind::Text, "*_?"}, false);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value(), (EnvMap{{u"NODE_X", u""}}));
  // A missing variable is a successful reply holding no value, not an error.
  auto missing = a->get_env("MISSING", true);
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_FALSE(missing.value().has_value());
  // Repeats the first ignore_input on purpose: the log must show the request twice, while
  // ignored_inputs must list the path once.
  EXPECT_TRUE(a->ignore_input("C:\\in\\a").ok());

  a.reset();
  b.reset();
  // Ignore requests get no reply, so their success only says they were sent. The lists and the log
  // are complete only once stop has returned.
  pipe->stop();
  EXPECT_EQ(pipe->ignored_inputs(), std::vector<std::u16string>{u"C:\\in\\a"});
  EXPECT_EQ(pipe->ignored_outputs(), std::vector<std::u16string>{u"C:\\out\\b"});

  const auto logged = lines(read_file(log));
  // Three GetEnv, two GetEnvs, two IgnoreInput and one IgnoreOutput make eight lines.
  ASSERT_EQ(logged.size(), 8u) << read_file(log);
  // This line can be pinned to the first place because the reply to PATH was awaited before
  // anything else was sent, and the runner logs a request before it answers.
  EXPECT_EQ(logged[0], R"({"connection":1,"kind":"GetEnv","name":"PATH","tracked":true,)"
                       R"("body":"020000000800000000000000500041005400480001"})");
  // Requests without a reply are logged when their connection's thread gets
  // to them, so only each connection's own order is fixed.
  auto logged_as = [&](const std::string& fragment) {
    return std::count_if(logged.begin(), logged.end(),
                         [&](const std::string& l) { return l.find(fragment) != std::string::npos; });
  };
  EXPECT_EQ(logged_as(R"("connection":2,"kind":"GetEnv","name":"kel_run_ipc_name","tracked":false)"), 1);
  EXPECT_EQ(logged_as(R"("connection":1,"kind":"IgnoreInput","path":"C:\\in\\a")"), 2);
  EXPECT_EQ(logged_as(R"("connection":2,"kind":"IgnoreOutput","path":"C:\\out\\b")"), 1);
  EXPECT_EQ(logged_as(R"("connection":1,"kind":"GetEnvs","query_kind":"Prefix","query":"node_","tracked":true)"), 1);
  EXPECT_EQ(logged_as(R"("connection":2,"kind":"GetEnvs","query_kind":"Text","query":"*_?","tracked":false)"), 1);
  EXPECT_EQ(logged_as(R"("connection":1,"kind":"GetEnv","name":"MISSING","tracked":true)"), 1);
}

TEST(RunnerPipe, AMalformedRequestClosesOnlyItsConnection) {
  auto pipe = start(sample_env());
  ASSERT_TRUE(pipe);
  auto good = connect_to(pipe->pipe_name());
  ASSERT_TRUE(good);
  // A raw handle is used so that the test can write bytes of its own choosing, without the client
  // library framing them.
  HANDLE raw = open_raw(pipe->pipe_name());
  ASSERT_NE(raw, INVALID_HANDLE_VALUE);
  // The first four bytes are a little-endian length of 4, so the body is complete and only its
  // content is wrong.
  const std::uint8_t bad[] = {4, 0, 0, 0, 9, 0, 0, 0};  // tag 9 does not exist
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(raw, bad, sizeof bad, &n, nullptr));
  std::uint8_t byte = 0;
  // The read has no timeout: it returns when the runner sends something or closes its end, so a
  // runner that kept the connection open would hang the test here.
  EXPECT_FALSE(ReadFile(raw, &byte, 1, &n, nullptr) && n == 1);  // closed, nothing sent back
  CloseHandle(raw);
  // This client connected before the bad request was sent, so its answer shows that an existing
  // connection outlives the closing of another.
  auto value = good->get_env("HOME", true);
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ(value.value(), std::optional<std::u16string>(u"h"));
}

// A client that announces a 4 GiB body and sends nothing more ties up only
// its own connection: the others are served meanwhile.
TEST(RunnerPipe, AnAnnouncedBodyThatNeverComesHoldsNothingBack) {
  auto pipe = start(sample_env());
  ASSERT_TRUE(pipe);
  HANDLE hostile = open_raw(pipe->pipe_name());
  ASSERT_NE(hostile, INVALID_HANDLE_VALUE);
  const std::uint8_t announce[] = {0xFF, 0xFF, 0xFF, 0xFF};
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(hostile, announce, sizeof announce, &n, nullptr));
  // Each round connects a new client while the stalled connection is still open, so both accepting
  // and answering are put to the test.
  for (int i = 0; i < 3; ++i) {
    auto client = connect_to(pipe->pipe_name());
    ASSERT_TRUE(client);
    auto value = client->get_env("HOME", true);
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_EQ(value.value(), std::optional<std::u16string>(u"h"));
  }
  CloseHandle(hostile);
  pipe->stop();
}

TEST(RunnerPipe, StopEndsConnectionsThatAreStillOpen) {
  auto pipe = start(sample_env());
  ASSERT_TRUE(pipe);
  // The two connections block in different places: this one between requests, the next one in the
  // middle of a length prefix. Stopping has to end both.
  auto idle = connect_to(pipe->pipe_name());
  ASSERT_TRUE(idle);
  HANDLE half = open_raw(pipe->pipe_name());
  ASSERT_NE(half, INVALID_HANDLE_VALUE);
  const std::uint8_t prefix_only[] = {21, 0};  // a request cut inside its prefix
  DWORD n = 0;
  WriteFile(half, prefix_only, sizeof prefix_only, &n, nullptr);
  pipe->stop();  // returns: no thread is left blocked on either connection
  // The client object is still there, but its connection is gone: the request must fail, not wait
  // for a reply.
  auto after = idle->get_env("HOME", true);
  EXPECT_FALSE(after.ok());
  CloseHandle(half);
  pipe->stop();  // a second stop does nothing
}

TEST(RunnerPipe, ClientsThatWriteAndCloseAtOnceAreNotLost) {
  auto pipe = start(sample_env());
  ASSERT_TRUE(pipe);
  std::vector<std::u16string> expected;
  for (int i = 0; i < 20; ++i) {
    // The client is destroyed at the end of each round, right after a request that has no reply.
    // The runner may therefore get to the connection only when the other end is already closed,
    // and must still read what was written.
    auto client = connect_to(pipe->pipe_name());
    ASSERT_TRUE(client);
    const std::string path = "C:\\quick\\" + std::to_string(i);
    ASSERT_TRUE(client->ignore_input(path).ok());
    expected.push_back(lum_ipc_str::utf8_to_utf16_lossy(path));
  }
  pipe->stop();
  auto got = pipe->ignored_inputs();
  // Each connection is served on its own, so the order of arrival is not fixed. The expected list
  // is sorted as well because text order differs from counting order: `10` comes before `2`.
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

// An IPC log that cannot be written (here a pipe whose reader has gone) is
// said on standard error, once; the task is served all the same.
TEST(RunnerPipe, ALogThatCannotBeWrittenIsSaid) {
  // The process id keeps test processes running at the same time from sharing a log pipe.
  const std::wstring log = L"\\\\.\\pipe\\quarn-ipc-log-test-" + std::to_wstring(GetCurrentProcessId());
  HANDLE reader = CreateNamedPipeW(log.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                   nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  auto pipe = start(sample_env(), u16(log));
  ASSERT_TRUE(pipe);
  // Closed only after the start, so that the log's path still leads to a pipe while the runner
  // starts and the writes that follow find no reader.
  CloseHandle(reader);

  const quarn::test_support::TempDir temp;  // removed with what the test wrote
  const std::wstring dir = temp.path().wstring();
  const std::wstring captured = dir + L"\\stderr.txt";
  // The runner lives in this process, so its message goes to this process's descriptor 2, which is
  // pointed at a file for a while. Flushing first keeps earlier buffered text out of that file.
  std::fflush(stderr);
  const int saved = _dup(2);
  FILE* file = _wfopen(captured.c_str(), L"wb");
  ASSERT_TRUE(file != nullptr && saved != -1);
  _dup2(_fileno(file), 2);
  auto client = connect_to(pipe->pipe_name());
  ASSERT_TRUE(client);
  // Two requests mean two log lines that cannot be written, which is what makes the "once" below
  // worth checking.
  auto first = client->get_env("HOME", true);
  auto second = client->get_env("NODE_ENV", true);
  // Stopped before descriptor 2 is restored, so that no connection thread can still write its
  // message after the capture has ended.
  pipe->stop();
  std::fflush(stderr);
  _dup2(saved, 2);
  _close(saved);
  std::fclose(file);

  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value(), std::optional<std::u16string>(u"h"));
  const std::string said = read_file(captured);
  DeleteFileW(captured.c_str());
  RemoveDirectoryW(dir.c_str());
  const std::string message = "runner pipe: cannot write the IPC log: ";
  const std::size_t at = said.find(message);
  EXPECT_NE(at, std::string::npos) << said;
  // If the first search found nothing, `at + 1` wraps round to 0 and this search finds nothing
  // either, so a missing message fails only the check above.
  EXPECT_EQ(said.find(message, at + 1), std::string::npos) << said;
}

TEST(RunnerPipe, ManyClientsOneAfterAnother) {
  auto pipe = start(sample_env());
  ASSERT_TRUE(pipe);
  // Each client is gone before the next one connects, so the runner has to offer a usable instance
  // 50 times in a row.
  for (int i = 0; i < 50; ++i) {
    auto client = connect_to(pipe->pipe_name());
    ASSERT_TRUE(client);
    auto value = client->get_env("NODE_ENV", true);
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_EQ(value.value(), std::optional<std::u16string>(u"test"));
  }
}

TEST(RunnerPipe, TaskOfQuarnRunTalksToItsRunner) {
  const quarn::test_support::TempDir temp;  // removed with what the test wrote
  const std::wstring dir = temp.path().wstring();
  const std::wstring bin = bin_dir();
  const std::wstring out = dir + L"\\probe.txt", log = dir + L"\\ipc.log";
  // The task runs in `dir`, which decides what the relative path `rel\in.txt` becomes in the
  // report. After its output file the probe gets seven requests, each of which gives one line of
  // output and one line of log.
  const auto ran = run_captured(L"\"" + bin + L"\\quarn_run.exe\" --env QUARN_IPC_TEST=hello --env quarn_ipc_empty= "
                          L"--ipc-log \"" + log + L"\" -- \"" + bin + L"\\lum_client_probe.exe\" \"" + out +
                          L"\" get:quarn_ipc_test get-untracked:QUARN_IPC_MISSING prefix:QUARN_IPC_ "
                          L"text:*ipc_e* ignore-in:rel\\in.txt ignore-out:C:\\out.txt get:KEL_RUN_IPC_NAME",
                      dir);
  ASSERT_EQ(ran.exit_code, 0u) << ran.err;
  const auto probe = lines(read_file(out));
  ASSERT_EQ(probe.size(), 7u) << read_file(out);
  EXPECT_EQ(probe[0], "get:quarn_ipc_test -> 'hello'");
  EXPECT_EQ(probe[1], "get-untracked:QUARN_IPC_MISSING -> absent");
  // Both variables match although one is in lower case, and the one with an empty value is listed
  // with nothing after its `=`.
  EXPECT_EQ(probe[2], "prefix:QUARN_IPC_ -> QUARN_IPC_TEST=hello;quarn_ipc_empty=");
  // Of the two variables set for this run only quarn_ipc_empty has an `e` after `ipc_`;
  // QUARN_IPC_TEST has a `T` there.
  EXPECT_EQ(probe[3], "text:*ipc_e* -> quarn_ipc_empty=");
  EXPECT_EQ(probe[4], "ignore-in:rel\\in.txt -> ok");
  EXPECT_EQ(probe[5], "ignore-out:C:\\out.txt -> ok");
  // Only the fixed part of the name is compared, since the rest differs from run to run.
  EXPECT_EQ(probe[6].rfind("get:KEL_RUN_IPC_NAME -> '\\\\.\\pipe\\quarn-run-", 0), 0u) << probe[6];

  const auto logged = lines(read_file(log));
  ASSERT_EQ(logged.size(), 7u) << read_file(log);
  // One client sends all the requests over one connection, so the log keeps their order and the
  // second request is the second line.
  EXPECT_NE(logged[1].find(R"("kind":"GetEnv","name":"QUARN_IPC_MISSING","tracked":false)"), std::string::npos);
  // The runner reports what the task asked it to ignore, the relative path
  // made absolute against the task's current directory.
  const std::string in_path = lum_ipc_str::utf16_to_utf8_lossy(u16(dir)) + "\\rel\\in.txt";
  const auto report = lines(ran.out);
  EXPECT_NE(std::find(report.begin(), report.end(), "ignored input: " + in_path), report.end()) << ran.out;
  EXPECT_NE(std::find(report.begin(), report.end(), "ignored output: C:\\out.txt"), report.end()) << ran.out;
}

// Only the current user may open the pipe or add instances: one entry in
// its DACL, for the user of this process's token.
TEST(RunnerPipe, ItsDescriptorAllowsTheCurrentUserAlone) {
  auto pipe = start(TaskEnv());
  ASSERT_TRUE(pipe);
  HANDLE client = open_raw(pipe->pipe_name());
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  const auto access = quarn::test_support::sole_current_user_access(client);
  EXPECT_TRUE(std::holds_alternative<ACCESS_MASK>(access)) << std::get<std::string>(access);
  CloseHandle(client);
}

// A process outside the task's job can neither read a variable nor declare
// an ignore: its connection is closed unread, said once on standard error,
// logged and handed to the observer. A process of the job is served as ever.
TEST(RunnerPipe, ConnectionsFromOutsideTheJobAreRefusedUnread) {
  const quarn::test_support::TempDir temp;
  const std::wstring dir = temp.path().wstring();
  const std::wstring log = dir + L"\\ipc.log";
  HANDLE task_job = CreateJobObjectW(nullptr, nullptr);  // this process is not in it
  ASSERT_NE(task_job, nullptr);
  TaskEnv env = sample_env();
  env.set(u"SECRET", u"s3cret");
  std::mutex seen_mutex;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> refused;
  CapturedStderr said(dir + L"\\stderr.txt");
  auto pipe = start(std::move(env), u16(log), task_job, [&](std::uint64_t connection, std::uint32_t pid, std::string_view) {
    std::lock_guard lock(seen_mutex);
    refused.emplace_back(connection, pid);
  });
  ASSERT_TRUE(pipe);
  SetEnvironmentVariableW(L"KEL_RUN_IPC_NAME", wide(pipe->pipe_name()).c_str());

  // This process: a variable asked, an ignore declared, nothing answered.
  lum_client::wire::Request get;
  get.kind = lum_client::wire::RequestKind::GetEnv;
  get.text16 = u"SECRET";
  lum_client::wire::Request ignore;
  ignore.kind = lum_client::wire::RequestKind::IgnoreInput;
  ignore.text16 = u"C:\\from\\this";
  std::vector<std::uint8_t> both = framed(ignore);
  const auto asked = framed(get);
  both.insert(both.end(), asked.begin(), asked.end());
  EXPECT_FALSE(answered(pipe->pipe_name(), both));

  // A client probe outside the job and one inside it.
  const std::wstring probe = L"\"" + bin_dir() + L"\\lum_client_probe.exe\" ";
  const std::wstring outside_out = dir + L"\\outside.txt", inside_out = dir + L"\\inside.txt";
  const DWORD outsider = run_child(probe + L"\"" + outside_out + L"\" ignore-in:C:\\from\\outside get:SECRET", nullptr);
  const DWORD insider = run_child(probe + L"\"" + inside_out + L"\" ignore-in:C:\\from\\inside get:SECRET", task_job);
  pipe->stop();
  const std::string err = said.end();
  SetEnvironmentVariableW(L"KEL_RUN_IPC_NAME", nullptr);

  const auto outside = lines(read_file(outside_out));
  ASSERT_EQ(outside.size(), 2u) << read_file(outside_out);
  EXPECT_EQ(outside[1].rfind("get:SECRET -> error: ", 0), 0u) << outside[1];
  EXPECT_EQ(lines(read_file(inside_out)),
            (std::vector<std::string>{"ignore-in:C:\\from\\inside -> ok", "get:SECRET -> 's3cret'"}));
  EXPECT_EQ(pipe->ignored_inputs(), std::vector<std::u16string>{u"C:\\from\\inside"});
  const auto declared = pipe->declarations();
  ASSERT_EQ(declared.env.size(), 1u);

  // Said once for each refused connection, naming the process.
  EXPECT_EQ(count_of(err, ": refused: "), 2u) << err;
  const std::string self = "refused: process " + std::to_string(GetCurrentProcessId()) + " (";
  const std::string other = "refused: process " + std::to_string(outsider) + " (";
  EXPECT_EQ(count_of(err, self), 1u) << err;
  EXPECT_EQ(count_of(err, other), 1u) << err;
  EXPECT_NE(err.find("lum_client_probe.exe) is not in the task"), std::string::npos) << err;
  EXPECT_EQ(err.find("process " + std::to_string(insider)), std::string::npos) << err;

  std::sort(refused.begin(), refused.end());
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0].second, GetCurrentProcessId());
  EXPECT_EQ(refused[1].second, outsider);
  const std::string logged = read_file(log);
  EXPECT_EQ(count_of(logged, R"("kind":"Refused","pid":)" + std::to_string(GetCurrentProcessId())), 1u) << logged;
  EXPECT_EQ(count_of(logged, R"("kind":"Refused","pid":)" + std::to_string(outsider)), 1u) << logged;
  EXPECT_EQ(count_of(logged, "C:\\\\from\\\\this"), 0u) << logged;
  EXPECT_EQ(count_of(logged, "C:\\\\from\\\\outside"), 0u) << logged;
  EXPECT_EQ(count_of(logged, R"("kind":"IgnoreInput","path":"C:\\from\\inside")"), 1u) << logged;
  CloseHandle(task_job);
}

// Until the pipe knows the task's job, no process is in the task.
TEST(RunnerPipe, BeforeItKnowsTheJobNobodyIsServed) {
  auto pipe = start(sample_env(), std::nullopt, nullptr);
  ASSERT_TRUE(pipe);
  lum_client::wire::Request get;
  get.text16 = u"HOME";
  EXPECT_FALSE(answered(pipe->pipe_name(), framed(get)));
  ASSERT_FALSE(pipe->admit_job(job_of_this_process()).has_value());
  EXPECT_TRUE(answered(pipe->pipe_name(), framed(get)));
}

// The placement service's pipe, made with the runner pipe, is guarded as the
// runner pipe is: the same descriptor (the current user alone), its server
// this process, and no request served before the task's job is known. A
// client still connected when the pipe stops does not hold the stop up, nor
// does a first connect that never came.
TEST(RunnerPipe, ThePlacementServicesPipeIsGuardedAsTheRunnerPipeIs) {
  const std::string dll64 = "C:\\tracing\\quarn_preload_windows64.dll";
  for (const bool client_at_stop : {false, true}) {
    auto started = RunnerPipe::start(TaskEnv(), std::nullopt, {}, {}, dll64);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RunnerPipe>>(started));
    auto pipe = std::move(std::get<std::unique_ptr<RunnerPipe>>(started));
    const auto offer = kit::decode_kit_settings(pipe->placement_settings());
    ASSERT_TRUE(offer.has_value());
    ASSERT_FALSE(offer->placement_pipe.empty());
    EXPECT_EQ(offer->placement_server_pid, GetCurrentProcessId());
    if (!client_at_stop) {
      pipe.reset();
      continue;
    }
    HANDLE client = open_raw(offer->placement_pipe);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    const auto access = quarn::test_support::sole_current_user_access(client);
    EXPECT_TRUE(std::holds_alternative<ACCESS_MASK>(access)) << std::get<std::string>(access);
    CloseHandle(client);
    // The job is not known yet: refused, whatever is asked.
    EXPECT_EQ(kit::ask_placement_service(offer->placement_pipe, offer->placement_server_pid, GetCurrentProcess(),
                                         dll64, 10000),
              DWORD(ERROR_ACCESS_DENIED));
    HANDLE last = open_raw(offer->placement_pipe);
    ASSERT_NE(last, INVALID_HANDLE_VALUE);
    pipe.reset();
    std::uint8_t byte = 0;
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(last, &byte, 1, &n, nullptr)) << "a stopped service answered";
    CloseHandle(last);
  }
}

// The placement service's first client is served while the runner pipe's
// clients keep coming: the listener that waits for both never leaves it
// waiting behind a stream of runner connections, each of which it finds
// there already.
TEST(RunnerPipe, ThePlacementServicesFirstClientIsServedAmidRunnerConnections) {
  const std::string dll64 = "C:\\tracing\\quarn_preload_windows64.dll";
  auto started = RunnerPipe::start(TaskEnv(), std::nullopt, {}, {}, dll64);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RunnerPipe>>(started));
  auto pipe = std::move(std::get<std::unique_ptr<RunnerPipe>>(started));
  ASSERT_FALSE(pipe->admit_job(job_of_this_process()).has_value());
  const auto offer = kit::decode_kit_settings(pipe->placement_settings());
  ASSERT_TRUE(offer.has_value());
  std::atomic<bool> done{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < 16; ++i)
    clients.emplace_back([&] {
      while (!done) {
        HANDLE h = open_raw(pipe->pipe_name());
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      }
    });
  Sleep(200);
  // Not this process's child: refused, but answered, within a second where
  // it answers in a few milliseconds (the kit waits a minute; left behind the
  // runner's clients it took up to seconds, and longer the more there were).
  const DWORD answer =
      kit::ask_placement_service(offer->placement_pipe, offer->placement_server_pid, GetCurrentProcess(), dll64, 1000);
  done = true;
  for (auto& t : clients) t.join();
  EXPECT_NE(answer, DWORD(ERROR_TIMEOUT));
  EXPECT_NE(answer, DWORD(ERROR_SEM_TIMEOUT));
  EXPECT_NE(answer, DWORD(NO_ERROR));
}

// Another process of the same user adds instances under the runner's name
// (the system lets it). A client that reaches one of them finds out from the
// instance's server process and refuses it before sending anything; every
// other connection reaches the runner. Nothing ever gets the impostor's
// answer.
TEST(RunnerPipe, AnInstanceAddedByAnotherProcessIsRefusedByTheClient) {
  const quarn::test_support::TempDir temp;
  const std::wstring dir = temp.path().wstring();
  auto pipe = start(sample_env());
  ASSERT_TRUE(pipe);
  const std::wstring ready = dir + L"\\ready.txt", log = dir + L"\\impostor.txt";
  std::wstring command = L"\"" + bin_dir() + L"\\pipe_impostor.exe\" " + wide(pipe->pipe_name()) + L" \"" + ready +
                         L"\" \"" + log + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION impostor{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &impostor));
  struct Ended {  // whatever the test's outcome, the impostor does not outlive it
    PROCESS_INFORMATION& p;
    ~Ended() {
      TerminateProcess(p.hProcess, 0);
      WaitForSingleObject(p.hProcess, 10000);
      CloseHandle(p.hProcess);
      CloseHandle(p.hThread);
    }
  } ended{impostor};
  const auto has_ready = [&] { return read_file(ready).find('\n') != std::string::npos; };
  for (int i = 0; i < 600 && !has_ready(); ++i) Sleep(50);
  ASSERT_EQ(read_file(ready), "instances 8\n");

  int served = 0, refused = 0;
  const std::string refusal = lum_client::served_by_another_message(GetCurrentProcessId(), impostor.dwProcessId);
  SetEnvironmentVariableW(L"KEL_RUN_IPC_NAME", wide(pipe->pipe_name()).c_str());
  for (int i = 0; i < 24; ++i) {
    auto client = lum_client::connect_from_env();
    if (!client) {
      EXPECT_EQ(client.error(), refusal);
      ++refused;
      continue;
    }
    auto value = client.value()->get_env("HOME", true);
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_EQ(value.value(), std::optional<std::u16string>(u"h"));
    ++served;
  }
  SetEnvironmentVariableW(L"KEL_RUN_IPC_NAME", nullptr);
  // The impostor logs each connection it got; none of them carried a request.
  for (int i = 0; i < 200 && count_of(read_file(log), "connection") < static_cast<std::size_t>(refused); ++i) Sleep(50);
  const std::string seen = read_file(log);
  EXPECT_GE(refused, 1) << "no client reached the impostor's instances";
  EXPECT_EQ(count_of(seen, "connection"), static_cast<std::size_t>(refused)) << seen;
  EXPECT_EQ(count_of(seen, "request"), 0u) << seen;
  std::printf("impostor: %d of 24 connections reached its instances and were refused, %d served by the runner\n",
              refused, served);
}

}  // namespace
