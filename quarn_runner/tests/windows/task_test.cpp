// Tasks through the C interface under Wine: real process trees, their exit
// codes and records, the runner pipe's requests handed to the caller, and
// each way a start can fail.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <io.h>

#include "quarn_runner/quarn_runner.h"
#include "support/files.h"
#include "support/requests.h"

namespace {

std::filesystem::path bin_dir() { return quarn::test_support::own_directory(); }
using quarn::test_support::read_file;

// Copies unit by unit because u8string gives char8_t text under newer language standards, which
// does not convert to std::string. Paths go through the C interface as plain char text.
std::string utf8(const std::filesystem::path& p) {
  const auto s = p.u8string();
  return std::string(s.begin(), s.end());
}

// The folder is named after the running test and emptied on each call, so files left by an earlier
// run cannot make a test pass. Call it once per test: a second call would delete what the test has
// already put there.
std::filesystem::path work_dir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  auto dir = std::filesystem::current_path() / "task_test" / info->name();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Owns one channel for the length of a test. The tests declare it before they start a task, so it
// is closed after everything declared later is gone.
struct Channel {
  quarn_channel* handle = nullptr;
  Channel() {
    // The smallest allowed size plus 1 MiB of room.
    quarn_error error;
    EXPECT_EQ(quarn_channel_create(nullptr, QUARN_CHANNEL_MIN_SIZE + (1u << 20), &handle, &error), QUARN_OK)
        << error.message;
  }
  ~Channel() { quarn_channel_close(handle, nullptr); }
};

// The outcome of one run. If the start fails, `wait` keeps its initial QUARN_OK and `result` its
// zeros, so `start` is the field that tells whether anything ran.
struct TaskRun {
  quarn_status start = QUARN_OK;
  quarn_status wait = QUARN_OK;
  quarn_error error{};
  quarn_task_result result{};
};

// A task's settings for `argv` and `channel`, with the strings and the
// pointers to them that the settings point at kept alive beside them.
struct TaskSettings {
  std::vector<std::string> argv;
  std::vector<const char*> args;
  quarn_task_settings settings;
  TaskSettings(std::vector<std::string> argv_, quarn_channel* channel) : argv(std::move(argv_)) {
    for (const auto& a : argv) args.push_back(a.c_str());
    quarn_task_settings_init(&settings, nullptr);
    settings.argv = args.data();
    settings.argc = args.size();
    settings.channel = channel;
  }
  TaskSettings(const TaskSettings&) = delete;
  TaskSettings& operator=(const TaskSettings&) = delete;
};

// Starts `argv` with `adjust` applied to the settings, waits, closes.
template <class Adjust>
TaskRun run_task(std::vector<std::string> argv, quarn_channel* channel, Adjust&& adjust, quarn_task** keep = nullptr) {
  TaskSettings ts(std::move(argv), channel);
  quarn_task_settings& settings = ts.settings;
  adjust(settings);
  TaskRun r;
  quarn_task* task = nullptr;
  r.start = quarn_task_start(&settings, &task, &r.error);
  if (r.start != QUARN_OK) {
    EXPECT_EQ(task, nullptr);
    return r;
  }
  r.wait = quarn_task_wait(task, &r.result, &r.error);
  if (keep != nullptr) {
    *keep = task;
  } else {
    EXPECT_EQ(quarn_task_close(task, nullptr), QUARN_OK);
  }
  return r;
}
TaskRun run_task(std::vector<std::string> argv, quarn_channel* channel) {
  return run_task(std::move(argv), channel, [](quarn_task_settings&) {});
}

// Starts a tree that would run for a minute (cmd waiting on ping), for the
// tests that end it early.
// A machine under load can stall a Wine process for tens of seconds, so the
// bound on "ended by the call, not by itself" is generous, and the tree lives
// well past it.
constexpr auto ENDED_BY_THE_CALL = std::chrono::seconds(120);

quarn_status start_long_tree(const Channel& channel, quarn_task** task, quarn_error* error) {
  TaskSettings ts({"cmd", "/c", "ping -n 240 127.0.0.1 >NUL"}, channel.handle);
  return quarn_task_start(&ts.settings, task, error);
}

// Reads all records now in the channel, so call it after the wait, when the traced tree has ended.
std::vector<std::string> record_paths(quarn_channel* channel) {
  std::vector<std::string> out;
  quarn_records* records = nullptr;
  quarn_error error;
  EXPECT_EQ(quarn_records_open(channel, &records, &error), QUARN_OK) << error.message;
  for (;;) {
    quarn_record r;
    int32_t has = 0;
    EXPECT_EQ(quarn_records_next(records, &r, &has, &error), QUARN_OK);
    // A zero here marks the end of the records, and `r` is not to be read then.
    if (!has) break;
    // The path is copied by its given length, without relying on a terminator, and the copy
    // outlives the closing of the records.
    out.emplace_back(r.path, r.path_size);
  }
  quarn_records_close(records, nullptr);
  return out;
}

// Looks for a part, not for equality, so that a test does not depend on how the folder in front of
// the file name is spelled in the record.
bool any_contains(const std::vector<std::string>& paths, const std::string& part) {
  for (const auto& p : paths)
    if (p.find(part) != std::string::npos) return true;
  return false;
}

// A helper program beside the tests whose first argument chooses what it does: `open` a file, or
// `exit` with a given code.
const std::string PROBE = utf8(bin_dir() / "quarn_probe.exe");

TEST(QuarnRunnerTask, ExitCodeAndRecordsOfATracedTree) {
  Channel channel;
  const auto dir = work_dir();
  const std::string file = utf8(dir / "opened.txt");
  std::ofstream(dir / "opened.txt") << "x";
  const TaskRun r = run_task({PROBE, "open", file}, channel.handle);
  ASSERT_EQ(r.start, QUARN_OK) << r.error.message;
  ASSERT_EQ(r.wait, QUARN_OK) << r.error.message;
  EXPECT_EQ(r.result.exit_code, 0u);
  EXPECT_EQ(r.result.terminated, 0);
  EXPECT_TRUE(any_contains(record_paths(channel.handle), "opened.txt"));

  // The second task uses the same channel as the first, so a channel is not used up by one run. An
  // exit code other than 0 also cannot be mistaken for the zero that the result starts with.
  const TaskRun three = run_task({PROBE, "exit", "3"}, channel.handle);
  ASSERT_EQ(three.wait, QUARN_OK) << three.error.message;
  EXPECT_EQ(three.result.exit_code, 3u);
}

// The process table through the C interface: the traced tree's processes
// (cmd and the probe it starts, the probe cmd's child), then the summary.
TEST(QuarnRunnerTask, AProcessTableGivesTheTreeAsJsonLines) {
  Channel channel;
  const auto dir = work_dir();
  std::ofstream(dir / "read.txt") << "x";
  // The paths go bare (cmd /c strips the first and last quote of its line;
  // the test's folders hold no space).
  const std::string command = PROBE + " open " + utf8(dir / "read.txt") + " & exit 4";
  TaskSettings ts({"cmd", "/c", command}, channel.handle);
  quarn_task_settings& settings = ts.settings;
  quarn_task* task = nullptr;
  quarn_error error;
  ASSERT_EQ(quarn_task_start_with_processes(&settings, &task, &error), QUARN_OK) << error.message;
  quarn_task_result result{};
  ASSERT_EQ(quarn_task_wait(task, &result, &error), QUARN_OK) << error.message;
  EXPECT_EQ(result.exit_code, 4u);
  const char* json = nullptr;
  std::size_t size = 0;
  ASSERT_EQ(quarn_task_processes_json(task, &json, &size, &error), QUARN_OK) << error.message;
  const std::string lines(json, size);
  EXPECT_EQ(json[size], '\0');
  EXPECT_NE(lines.find("{\"process\":0,"), std::string::npos) << lines;
  EXPECT_NE(lines.find("{\"process\":1,"), std::string::npos) << lines;
  EXPECT_NE(lines.find("cmd.exe"), std::string::npos) << lines;
  EXPECT_NE(lines.find("quarn_probe.exe"), std::string::npos) << lines;
  EXPECT_NE(lines.find("\"parent\":0,"), std::string::npos) << lines;
  EXPECT_NE(lines.find("\"exit_code\":4}"), std::string::npos) << lines;
  EXPECT_NE(lines.find("{\"processes\":2,\"unwritten\":0,\"no_entry\":0,"), std::string::npos) << lines;
  // The same text at a second call.
  const char* again = nullptr;
  ASSERT_EQ(quarn_task_processes_json(task, &again, &size, &error), QUARN_OK);
  EXPECT_EQ(again, json);
  EXPECT_EQ(quarn_task_close(task, &error), QUARN_OK);

  settings.no_trace = 1;
  settings.channel = nullptr;
  EXPECT_EQ(quarn_task_start_with_processes(&settings, &task, &error), QUARN_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(task, nullptr);
}

// The tracing DLL is told by the name its export table gives it, not by its
// file's: a renamed copy traces.
TEST(QuarnRunnerTask, ARenamedTracingDllTraces) {
  Channel channel;
  const auto dir = work_dir();
  std::filesystem::copy_file(bin_dir() / "quarn_preload_windows.dll", dir / "renamed.dll");
  std::ofstream(dir / "opened.txt") << "x";
  const std::string dll = utf8(dir / "renamed.dll");
  const TaskRun r = run_task({PROBE, "open", utf8(dir / "opened.txt")}, channel.handle,
                             [&](quarn_task_settings& s) { s.dll_path = dll.c_str(); });
  ASSERT_EQ(r.start, QUARN_OK) << r.error.message;
  ASSERT_EQ(r.wait, QUARN_OK) << r.error.message;
  EXPECT_EQ(r.result.exit_code, 0u);
  EXPECT_TRUE(any_contains(record_paths(channel.handle), "opened.txt"));
}

TEST(QuarnRunnerTask, NoTraceRunsWithoutAChannel) {
  // A null channel goes together with no_trace: there are no records to put anywhere.
  const TaskRun r = run_task({PROBE, "exit", "5"}, nullptr, [](quarn_task_settings& s) { s.no_trace = 1; });
  ASSERT_EQ(r.start, QUARN_OK) << r.error.message;
  EXPECT_EQ(r.result.exit_code, 5u);
}

TEST(QuarnRunnerTask, StartFailuresSayWhatFailed) {
  Channel channel;
  const auto dir = work_dir();
  std::ofstream(dir / "not-a-program.exe") << "plain text";
  // Each row breaks one thing. An empty working_directory or dll leaves that setting at its
  // default, and `part` is text the error message must contain, so that it names the culprit and
  // not just the kind of failure.
  struct Case {
    std::vector<std::string> argv;
    std::string working_directory;
    std::string dll;
    quarn_status status;
    std::string part;
  } cases[] = {
      {{utf8(dir / "missing.exe")}, "", "", QUARN_ERR_PROGRAM_NOT_FOUND, "missing.exe"},
      {{"no-such-program-anywhere"}, "", "", QUARN_ERR_PROGRAM_NOT_FOUND, "no-such-program-anywhere"},
      {{PROBE, "exit", "0"}, utf8(dir / "no" / "such" / "folder"), "", QUARN_ERR_NO_DIRECTORY, "folder"},
      {{PROBE, "exit", "0"}, utf8(dir / "not-a-program.exe"), "", QUARN_ERR_NO_DIRECTORY,
       "not-a-program.exe' is a file, not a folder"},
      {{utf8(dir / "not-a-program.exe")}, "", "", QUARN_ERR_CANNOT_START, "not-a-program.exe"},
      {{PROBE, "exit", "0"}, "", utf8(dir / "missing.dll"), QUARN_ERR_TRACING, "missing.dll"},
      // Any other DLL would load and trace nothing: an empty channel, a
      // manifest that looks complete.
      {{PROBE, "exit", "0"}, "", utf8(bin_dir() / "quarn_runner.dll"), QUARN_ERR_TRACING,
       "is not the tracing DLL quarn_preload_windows.dll: it calls itself quarn_runner.dll"},
      {{PROBE, "exit", "0"}, "", utf8(dir / "not-a-program.exe"), QUARN_ERR_TRACING, "no DLL"},
  };
  for (const Case& c : cases) {
    // The same channel serves all rows, so a failed start must not spoil it for the next one.
    const TaskRun r = run_task(c.argv, channel.handle, [&](quarn_task_settings& s) {
      if (!c.working_directory.empty()) s.working_directory = c.working_directory.c_str();
      if (!c.dll.empty()) s.dll_path = c.dll.c_str();
    });
    EXPECT_EQ(r.start, c.status) << c.part << ": " << quarn_status_name(r.start) << " " << r.error.message;
    EXPECT_NE(std::string(r.error.message).find(c.part), std::string::npos) << r.error.message;
  }
}

// Starts from several threads at once each get their own outcome: what the
// start of one saw is never reported for another.
TEST(QuarnRunnerTask, TasksStartedAtOnceKeepTheirOwnResults) {
  Channel channel;
  constexpr int ROUNDS = 6;
  // The threads only count mismatches; the verdict is given once, after all of them have been
  // joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is copied because the loop changes it while the threads run. The rest is captured by
    // reference, which holds because the threads are joined before those variables go.
    threads.emplace_back([&, t] {
      for (int i = 0; i < ROUNDS; ++i) {
        // Threads 0 and 2 run programs that exit with 10 and 12, while 1 and 3 ask for programs
        // that do not exist. Each code or name belongs to one thread, so an outcome handed to the
        // wrong caller shows up even between two threads of the same kind.
        if (t % 2 == 0) {
          const TaskRun r = run_task({PROBE, "exit", std::to_string(10 + t)}, channel.handle);
          if (r.start != QUARN_OK || r.result.exit_code != unsigned(10 + t)) ++wrong;
        } else {
          const TaskRun r = run_task({"no-such-program-" + std::to_string(t)}, channel.handle);
          if (r.start != QUARN_ERR_PROGRAM_NOT_FOUND ||
              std::string(r.error.message).find("no-such-program-" + std::to_string(t)) == std::string::npos)
            ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(QuarnRunnerTask, AWorkingDirectoryIsTheTasks) {
  Channel channel;
  const auto dir = work_dir();
  std::ofstream(dir / "here.txt") << "x";
  const std::string wd = utf8(dir);
  // The file is named without its folder, so the probe can find it only if it really runs in
  // `dir`.
  const TaskRun r = run_task({PROBE, "open", "here.txt"}, channel.handle,
                         [&](quarn_task_settings& s) { s.working_directory = wd.c_str(); });
  ASSERT_EQ(r.wait, QUARN_OK) << r.error.message;
  EXPECT_EQ(r.result.exit_code, 0u);
}

// Collects the requests the callback is handed. The mutex is there because the callback is not
// bound to the thread that runs the test.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> lines;
};

void on_request(void* context, const quarn_request* request) {
  auto* seen = static_cast<Seen*>(context);
  std::lock_guard lock(seen->mutex);
  // Writes each request as kind, text and tracked flag, so a tracked lookup reads "2
  // QUARN_TEST_VALUE 1". The text is copied by its length during the call, so nothing depends on
  // the request afterwards.
  seen->lines.push_back(std::to_string(request->kind) + " " + std::string(request->text, request->text_size) + " " +
                        std::to_string(request->tracked));
}

TEST(QuarnRunnerTask, PipeRequestsReachTheCallerAndAnswersComeFromTheEnvironment) {
  Channel channel;
  const auto dir = work_dir();
  const std::string out = utf8(dir / "client.txt");
  Seen seen;
  const char* env[] = {"QUARN_TEST_VALUE=from the runner"};
  quarn_task* task = nullptr;
  const TaskRun r = run_task({utf8(bin_dir() / "lum_client_probe.exe"), out, "get:QUARN_TEST_VALUE",
                          "get-untracked:QUARN_TEST_ABSENT", "ignore-in:C:\\cache\\in", "ignore-out:C:\\tmp\\out"},
                         channel.handle,
                         [&](quarn_task_settings& s) {
                           // The environment entry, the callback and its context are all handed
                           // over as pointers, so `env` and `seen` are declared outside the run
                           // and live until the task is closed.
                           s.env = env;
                           s.env_count = 1;
                           s.on_request = on_request;
                           s.on_request_context = &seen;
                         },
                         &task);
  ASSERT_EQ(r.wait, QUARN_OK) << r.error.message;
  const std::string client = read_file(out);
  EXPECT_NE(client.find("get:QUARN_TEST_VALUE -> 'from the runner'"), std::string::npos) << client;
  EXPECT_NE(client.find("get-untracked:QUARN_TEST_ABSENT -> absent"), std::string::npos) << client;
  // The order can be compared exactly because a single client sends the requests one after
  // another. The wait is over by now, so the list is read without its mutex. Kind 0 is an ignored
  // input, 1 an ignored output and 2 a lookup; the two ignore requests carry 0 as their tracked
  // flag.
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"2 QUARN_TEST_VALUE 1", "2 QUARN_TEST_ABSENT 0",
                                                  "0 C:\\cache\\in 0", "1 C:\\tmp\\out 0"}));
  std::size_t count = 0;
  // The second argument 0 selects the ignored inputs, so the one ignored output is not counted
  // here.
  ASSERT_EQ(quarn_task_ignored_count(task, 0, &count, nullptr), QUARN_OK);
  ASSERT_EQ(count, 1u);
  const char* path = nullptr;
  ASSERT_EQ(quarn_task_ignored_path(task, 0, 0, &path, nullptr), QUARN_OK);
  // Compared while the task is still open, as the text was obtained from it.
  EXPECT_STREQ(path, "C:\\cache\\in");
  quarn_task_close(task, nullptr);
}

// The pipe's complaints about a client name the program that serves it (this
// test), not quarn_run.
TEST(QuarnRunnerTask, PipeDiagnosticsNameTheServingProgram) {
  Channel channel;
  const auto dir = work_dir();
  const auto log = dir / "stderr.txt";
  std::fflush(stderr);
  const int saved = _dup(2);
  const int file = _wopen(log.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0666);
  ASSERT_GE(file, 0);
  _dup2(file, 2);
  // The task tells its pipe's name and waits; a client of the test's own
  // sends four bytes, a length that announces some 1.6 GB that never come.
  const std::string wd = utf8(dir);
  TaskSettings ts({"cmd", "/c", "echo =%KEL_RUN_IPC_NAME%> name.txt & ping -n 30 127.0.0.1 >NUL"}, channel.handle);
  quarn_task_settings& settings = ts.settings;
  settings.working_directory = wd.c_str();
  quarn_task* task = nullptr;
  TaskRun r;
  r.start = quarn_task_start(&settings, &task, &r.error);
  std::string pipe;
  for (int i = 0; r.start == QUARN_OK && i < 200 && pipe.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string text = read_file(dir / "name.txt");
    const auto eq = text.find('=');
    const auto end = text.find_first_of("\r\n");
    if (eq != std::string::npos && end != std::string::npos) pipe = text.substr(eq + 1, end - eq - 1);
  }
  if (!pipe.empty()) {
    HANDLE h = CreateFileA(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD n = 0;
      WriteFile(h, "\xff\xff\xff\x5f", 4, &n, nullptr);
      CloseHandle(h);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  if (task != nullptr) {
    quarn_task_interrupt(task, nullptr);
    r.wait = quarn_task_wait(task, &r.result, &r.error);
    quarn_task_close(task, nullptr);
  }
  std::fflush(stderr);
  _dup2(saved, 2);
  _close(saved);
  _close(file);
  ASSERT_EQ(r.start, QUARN_OK) << r.error.message;
  ASSERT_FALSE(pipe.empty());
  ASSERT_EQ(r.wait, QUARN_OK) << r.error.message;
  const std::string err = read_file(log);
  EXPECT_NE(err.find("quarn_runner_task_test: runner pipe: connection 1: "), std::string::npos) << err;
  EXPECT_EQ(err.find("quarn_run:"), std::string::npos) << err;
}

using quarn::test_support::framed_request;

// While the task runs, this process (outside its job) connects to the task's
// pipe, asks for a variable and declares an ignore: both connections are
// refused unread, handed to the callback as QUARN_REQUEST_REFUSED and said on
// standard error; the task itself is served before and after.
TEST(QuarnRunnerTask, AProcessOutsideTheTaskIsRefused) {
  Channel channel;
  const auto dir = work_dir();
  const std::string out = utf8(dir / "client.txt"), go = utf8(dir / "go");  // the task waits for `go`
  const auto log = dir / "stderr.txt";
  Seen seen;
  const char* env[] = {"QUARN_TEST_SECRET=s3cret"};
  const std::string probe = utf8(bin_dir() / "lum_client_probe.exe");
  const std::string hold = "hold:" + go;
  TaskSettings ts({probe, out, "get:KEL_RUN_IPC_NAME", hold, "ignore-in:C:\\from\\task", "get:QUARN_TEST_SECRET"},
                  channel.handle);
  quarn_task_settings& settings = ts.settings;
  settings.env = env;
  settings.env_count = 1;
  settings.on_request = on_request;
  settings.on_request_context = &seen;

  std::fflush(stderr);
  const int saved = _dup(2);
  const int file = _wopen(log.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0666);
  ASSERT_GE(file, 0);
  _dup2(file, 2);
  quarn_task* task = nullptr;
  TaskRun r;
  r.start = quarn_task_start(&settings, &task, &r.error);
  std::string pipe;
  const std::string said_name = "get:KEL_RUN_IPC_NAME -> '";
  for (int i = 0; r.start == QUARN_OK && i < 1200 && pipe.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string text = read_file(out);
    const auto at = text.find(said_name);
    const auto end = text.find("'\n", at == std::string::npos ? 0 : at + said_name.size());
    if (at != std::string::npos && end != std::string::npos)
      pipe = text.substr(at + said_name.size(), end - at - said_name.size());
  }
  bool answered = false;
  if (!pipe.empty()) {
    for (const std::string& request :
         {framed_request(2, "QUARN_TEST_SECRET"), framed_request(0, "C:\\from\\outside")}) {
      HANDLE h = CreateFileA(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) continue;
      DWORD n = 0;
      WriteFile(h, request.data(), static_cast<DWORD>(request.size()), &n, nullptr);
      char byte = 0;
      answered = answered || (ReadFile(h, &byte, 1, &n, nullptr) && n == 1);
      CloseHandle(h);
    }
  }
  std::ofstream(dir / "go").put('\n');
  if (task != nullptr) r.wait = quarn_task_wait(task, &r.result, &r.error);
  std::fflush(stderr);
  _dup2(saved, 2);
  _close(saved);
  _close(file);
  ASSERT_EQ(r.start, QUARN_OK) << r.error.message;
  ASSERT_EQ(r.wait, QUARN_OK) << r.error.message;
  ASSERT_FALSE(pipe.empty()) << read_file(out);
  EXPECT_FALSE(answered);

  const std::string client = read_file(out);
  EXPECT_NE(client.find("ignore-in:C:\\from\\task -> ok"), std::string::npos) << client;
  EXPECT_NE(client.find("get:QUARN_TEST_SECRET -> 's3cret'"), std::string::npos) << client;
  const std::string refusal = "refused: process " + std::to_string(GetCurrentProcessId()) + " (";
  std::vector<std::string> refusals, requests;
  for (const auto& line : seen.lines) (line.rfind("4 ", 0) == 0 ? refusals : requests).push_back(line);
  ASSERT_EQ(refusals.size(), 2u);
  for (const auto& line : refusals) {
    EXPECT_EQ(line.rfind("4 process " + std::to_string(GetCurrentProcessId()) + " (", 0), 0u) << line;
    EXPECT_TRUE(line.ends_with("quarn_runner_task_test.exe) is not in the task 0")) << line;
  }
  EXPECT_EQ(requests, (std::vector<std::string>{"2 KEL_RUN_IPC_NAME 1", "0 C:\\from\\task 0",
                                                "2 QUARN_TEST_SECRET 1"}));
  std::size_t count = 0;
  ASSERT_EQ(quarn_task_ignored_count(task, 0, &count, nullptr), QUARN_OK);
  EXPECT_EQ(count, 1u);
  quarn_task_close(task, nullptr);

  const std::string err = read_file(log);
  std::size_t said = 0;
  for (auto at = err.find(refusal); at != std::string::npos; at = err.find(refusal, at + 1)) ++said;
  EXPECT_EQ(said, 2u) << err;
  EXPECT_NE(err.find("quarn_runner_task_test: runner pipe: connection "), std::string::npos) << err;
}

TEST(QuarnRunnerTask, InterruptEndsTheTreeAndTheWaitSaysSo) {
  Channel channel;
  quarn_task* task = nullptr;
  quarn_error error;
  ASSERT_EQ(start_long_tree(channel, &task, &error), QUARN_OK) << error.message;
  // The interrupt comes from a second thread because this one is blocked in the wait. The delay
  // lets the wait begin first.
  std::thread later([task] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    quarn_task_interrupt(task, nullptr);
  });
  const auto started = std::chrono::steady_clock::now();
  quarn_task_result result{};
  // An interrupt is not an error of the wait: the status stays QUARN_OK and the result carries the
  // flag.
  ASSERT_EQ(quarn_task_wait(task, &result, &error), QUARN_OK) << error.message;
  // Joined before the close, since the thread uses the task's handle.
  later.join();
  EXPECT_EQ(result.interrupted, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, ENDED_BY_THE_CALL);
  quarn_task_close(task, nullptr);
}

TEST(QuarnRunnerTask, GraceEndsWhatOutlivesTheRoot) {
  Channel channel;
  // The root starts a detached child that sleeps for a minute, then ends.
  quarn_task* task = nullptr;
  const TaskRun r = run_task({"cmd", "/c", "start /b ping -n 60 127.0.0.1 >NUL & exit 4"}, channel.handle,
                             [](quarn_task_settings& s) { s.grace_ms = 200; }, &task);
  ASSERT_EQ(r.wait, QUARN_OK) << r.error.message;
  EXPECT_EQ(r.result.exit_code, 4u);
  EXPECT_EQ(r.result.terminated, 1);
  ASSERT_GE(r.result.survivors, 1u);
  // Named: the ping that outlived cmd.
  bool ping = false;
  for (std::size_t i = 0; i < r.result.survivors; ++i) {
    std::uint32_t pid = 0;
    const char* image = nullptr;
    ASSERT_EQ(quarn_task_survivor(task, i, &pid, &image, nullptr), QUARN_OK);
    EXPECT_NE(pid, 0u);
    std::string lower(image);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    ping = ping || lower.find("ping") != std::string::npos;
  }
  EXPECT_TRUE(ping);
  std::uint32_t pid = 0;
  const char* image = nullptr;
  EXPECT_EQ(quarn_task_survivor(task, r.result.survivors, &pid, &image, nullptr), QUARN_ERR_INVALID_ARGUMENT);
  quarn_task_close(task, nullptr);
}

TEST(QuarnRunnerTask, ClosingATaskEndsAWaitOnAnotherThread) {
  Channel channel;
  quarn_task* task = nullptr;
  ASSERT_EQ(start_long_tree(channel, &task, nullptr), QUARN_OK);
  quarn_task_result result{};
  // Starts as an error so that the QUARN_OK checked below can only have come from the wait. It is
  // written by the other thread and read here only after the join.
  quarn_status waited = QUARN_ERR_INTERNAL;
  std::atomic<bool> waiting{false};
  std::thread waiter([&] {
    // Set before the call, so it tells only that the thread is about to wait; the pause below
    // covers the rest.
    waiting = true;
    waited = quarn_task_wait(task, &result, nullptr);
  });
  while (!waiting) std::this_thread::yield();
  // The wait has looked its handle up well before this.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto closed = std::chrono::steady_clock::now();
  EXPECT_EQ(quarn_task_close(task, nullptr), QUARN_OK);
  waiter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - closed, ENDED_BY_THE_CALL);
  // To the waiting thread the close looks like an interrupt: a normal return with the interrupted
  // flag set.
  EXPECT_EQ(waited, QUARN_OK);
  EXPECT_EQ(result.interrupted, 1);
}

// A close while another thread waits returns only once the callback is done
// with its context, and no request reaches the callback after it: the caller
// may free the context as soon as the close returns.
struct SlowCallback {
  // Both fields are atomic because the test reads them while the callback may be running on
  // another thread.
  std::atomic<int> calls{0};
  std::atomic<bool> inside{false};
};

void slow_callback(void* context, const quarn_request*) {
  auto* c = static_cast<SlowCallback*>(context);
  c->inside = true;
  // Long enough for the test to see `inside` and call close while the callback is still busy.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Counted before `inside` is cleared, so whoever sees `inside` false also sees this call in the
  // count.
  ++c->calls;
  c->inside = false;
}

TEST(QuarnRunnerTask, ClosingDuringAWaitEndsTheCallbacksBeforeItReturns) {
  Channel channel;
  const auto dir = work_dir();
  const std::string out = utf8(dir / "client.txt");
  const std::vector<std::string> argv = {utf8(bin_dir() / "lum_client_probe.exe"), out, "get:PATH", "get:PATH",
                                         "get:PATH", "get:PATH"};
  SlowCallback seen;
  TaskSettings ts(argv, channel.handle);
  quarn_task_settings& settings = ts.settings;
  settings.on_request = slow_callback;
  settings.on_request_context = &seen;
  quarn_task* task = nullptr;
  quarn_error error;
  ASSERT_EQ(quarn_task_start(&settings, &task, &error), QUARN_OK) << error.message;
  std::thread waiter([task] {
    quarn_task_result result;
    quarn_task_wait(task, &result, nullptr);
  });
  const auto limit = std::chrono::steady_clock::now() + ENDED_BY_THE_CALL;
  while (!seen.inside && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  ASSERT_TRUE(seen.inside);
  EXPECT_EQ(quarn_task_close(task, nullptr), QUARN_OK);
  EXPECT_FALSE(seen.inside);
  const int calls = seen.calls;
  waiter.join();
  EXPECT_EQ(seen.calls, calls);
}

// A callback that blocks (here until the test lets it go) cannot hold an
// interrupted task's wait: the wait returns while the call still runs, no
// other call begins, and the close waits for the running one.
struct BlockingCallback {
  std::atomic<int> calls{0};
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
};

void blocking_callback(void* context, const quarn_request*) {
  auto* c = static_cast<BlockingCallback*>(context);
  ++c->calls;
  c->inside = true;
  while (!c->release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  c->inside = false;
}

TEST(QuarnRunnerTask, ABlockedCallbackDoesNotHoldTheWaitPastAnInterrupt) {
  Channel channel;
  const auto dir = work_dir();
  const std::string out = utf8(dir / "client.txt");
  const std::vector<std::string> argv = {utf8(bin_dir() / "lum_client_probe.exe"), out, "get:PATH", "get:PATH"};
  BlockingCallback seen;
  TaskSettings ts(argv, channel.handle);
  quarn_task_settings& settings = ts.settings;
  settings.on_request = blocking_callback;
  settings.on_request_context = &seen;
  quarn_task* task = nullptr;
  quarn_error error;
  ASSERT_EQ(quarn_task_start(&settings, &task, &error), QUARN_OK) << error.message;
  std::atomic<bool> waited{false};
  quarn_task_result result{};
  quarn_status status = QUARN_OK;
  std::thread waiter([&] {
    status = quarn_task_wait(task, &result, nullptr);
    waited = true;
  });
  const auto limit = std::chrono::steady_clock::now() + ENDED_BY_THE_CALL;
  while (!seen.inside && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  ASSERT_TRUE(seen.inside);
  EXPECT_EQ(quarn_task_interrupt(task, nullptr), QUARN_OK);
  while (!waited && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(waited) << "the wait is held by the blocked callback";
  EXPECT_TRUE(seen.inside);
  seen.release = true;
  waiter.join();
  EXPECT_EQ(status, QUARN_OK);
  EXPECT_EQ(result.interrupted, 1);
  EXPECT_EQ(quarn_task_close(task, nullptr), QUARN_OK);
  EXPECT_FALSE(seen.inside);
  EXPECT_EQ(seen.calls, 1);
}

TEST(QuarnRunnerTask, ClosingARunningTaskEndsIt) {
  Channel channel;
  quarn_task* task = nullptr;
  ASSERT_EQ(start_long_tree(channel, &task, nullptr), QUARN_OK);
  // Taken after the start, so only the close itself is measured.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(quarn_task_close(task, nullptr), QUARN_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - started, ENDED_BY_THE_CALL);
  quarn_task_result result;
  // The handle's value is still in `task`, but it no longer names a task: the wait must say so at
  // once and not block.
  EXPECT_EQ(quarn_task_wait(task, &result, nullptr), QUARN_ERR_BAD_HANDLE);
}

// Live records through the C interface: what quarn_records_follow gave, in
// the order it gave it, and how the follow ended.
struct Followed {
  std::vector<std::uint64_t> slots;
  std::vector<std::string> paths;
  quarn_records_summary summary{};
  bool ended = false;
};

// Follows until a record's path holds `until` (or the end when empty).
void follow(quarn_task* task, Followed& out, const std::string& until = {}) {
  const auto deadline = std::chrono::steady_clock::now() + ENDED_BY_THE_CALL;
  while (!out.ended && std::chrono::steady_clock::now() < deadline) {
    const quarn_record* records = nullptr;
    size_t count = 0;
    int32_t ended = 0;
    quarn_error error;
    ASSERT_EQ(quarn_records_follow(task, 200, &records, &count, &ended, &out.summary, &error), QUARN_OK)
        << error.message;
    ASSERT_LE(count, size_t(QUARN_FOLLOW_BATCH_MAX));
    bool found = false;
    for (size_t k = 0; k < count; ++k) {
      out.slots.push_back(records[k].slot);
      out.paths.emplace_back(records[k].path, records[k].path_size);
      found = found || (!until.empty() && out.paths.back().find(until) != std::string::npos);
    }
    out.ended = ended != 0;
    if (found) return;
  }
  ASSERT_TRUE(until.empty() || out.ended) << "no record with " << until << " came";
}

// The records of a task reach the follower while its tree still runs (the
// probe then hangs until interrupted), and what the follower gave is what
// the channel holds after the task.
TEST(QuarnRunnerTask, FollowedRecordsArriveWhileTheTreeRunsAndMatchTheChannel) {
  Channel channel;
  const auto dir = work_dir();
  const std::string marker = utf8(dir / "hang-marker.txt");
  TaskSettings ts({PROBE, "hang", marker}, channel.handle);
  quarn_task* task = nullptr;
  quarn_error error;
  ASSERT_EQ(quarn_task_start(&ts.settings, &task, &error), QUARN_OK) << error.message;
  Followed f;
  follow(task, f, "hang-marker.txt");
  ASSERT_FALSE(f.ended) << "the probe hangs: its record came while it ran";
  EXPECT_EQ(f.summary.records, f.paths.size());
  EXPECT_EQ(f.summary.unpublished, 0u);
  ASSERT_EQ(quarn_task_interrupt(task, &error), QUARN_OK);
  quarn_task_result result{};
  std::thread waiter([&] { EXPECT_EQ(quarn_task_wait(task, &result, nullptr), QUARN_OK); });
  follow(task, f);
  waiter.join();
  EXPECT_TRUE(f.ended);
  const std::vector<std::string> after = record_paths(channel.handle);
  EXPECT_EQ(f.paths, after);
  for (size_t k = 0; k < f.slots.size(); ++k) EXPECT_EQ(f.slots[k], k);
  EXPECT_EQ(f.summary.records, after.size());
  // Once ended, a follow gives nothing more, at once.
  const quarn_record* records = nullptr;
  size_t count = 1;
  int32_t ended = 0;
  EXPECT_EQ(quarn_records_follow(task, QUARN_FOLLOW_FOREVER, &records, &count, &ended, nullptr, &error), QUARN_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(result.interrupted, 1);
  EXPECT_EQ(quarn_task_close(task, nullptr), QUARN_OK);
}

// A follower alone (no wait running) sees the tree's end by itself.
TEST(QuarnRunnerTask, AFollowSeesTheEndWithoutAWait) {
  Channel channel;
  const auto dir = work_dir();
  const std::string file = utf8(dir / "opened.txt");
  std::ofstream(dir / "opened.txt") << "x";
  TaskSettings ts({PROBE, "open", file}, channel.handle);
  quarn_task* task = nullptr;
  quarn_error error;
  ASSERT_EQ(quarn_task_start(&ts.settings, &task, &error), QUARN_OK) << error.message;
  Followed f;
  follow(task, f);
  EXPECT_TRUE(f.ended);
  EXPECT_TRUE(any_contains(f.paths, "opened.txt"));
  EXPECT_EQ(f.summary.unpublished, 0u);
  quarn_task_result result;
  EXPECT_EQ(quarn_task_wait(task, &result, &error), QUARN_OK) << error.message;
  EXPECT_EQ(f.paths, record_paths(channel.handle));
  EXPECT_EQ(quarn_task_close(task, nullptr), QUARN_OK);
}

std::uint64_t filetime(const FILETIME& t) { return (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// When `process` was created (FILETIME units); 0 when that cannot be told.
std::uint64_t created(HANDLE process) {
  FILETIME creation{}, exit{}, kernel{}, user{};
  return GetProcessTimes(process, &creation, &exit, &kernel, &user) ? filetime(creation) : 0;
}

// The processes that `parent` started whose program is `image` (a file name;
// null: any, since Wine may not name a traced child's program), each opened
// to be waited for. A snapshot names a process's parent by id, and the
// system hands an id out again once its process has ended: only a process
// created at or after `since` (FILETIME units; 0: any) counts, not one of an
// earlier test that is still being torn down, nor an orphan of an earlier
// holder of the parent's id (a test program that ran before this one).
std::vector<HANDLE> children_of(DWORD parent, const wchar_t* image, std::uint64_t since) {
  std::vector<HANDLE> out;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != parent || (image != nullptr && _wcsicmp(entry.szExeFile, image) != 0))
      continue;
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (h == nullptr) continue;
    if (since == 0 || created(h) >= since) out.push_back(h);
    else CloseHandle(h);
  }
  CloseHandle(snapshot);
  return out;
}

// An interrupt ends the tree by itself: with no wait running, every process
// of the tree (the root and the child it waits for) is ended, a follower
// alone sees the end, and a wait called afterwards reports the interrupt as
// a wait running beside it would have.
TEST(QuarnRunnerTask, AnInterruptEndsTheTreeWithoutAWait) {
  Channel channel;
  const auto dir = work_dir();
  const std::string marker = utf8(dir / "hang-marker.txt");
  const std::string command = PROBE + " hang " + marker;
  TaskSettings ts({"cmd", "/c", command}, channel.handle);
  quarn_task* task = nullptr;
  quarn_error error;
  FILETIME before_start{};
  GetSystemTimeAsFileTime(&before_start);
  ASSERT_EQ(quarn_task_start(&ts.settings, &task, &error), QUARN_OK) << error.message;
  // A test ended early by an assertion leaves no hanging tree behind (for
  // the tests after it to find).
  struct CloseOnReturn {
    quarn_task*& task;
    ~CloseOnReturn() {
      if (task != nullptr) quarn_task_close(task, nullptr);
    }
  } close_on_return{task};
  Followed f;
  follow(task, f, "hang-marker.txt");
  ASSERT_FALSE(f.ended) << "the probe hangs: its record came while it ran";
  // The tree: cmd, started by this process for this task, and the probe
  // under it. The marker's record may come from cmd before it has created
  // the probe: the probe is looked for until it is there (bounded). It may
  // be caught still being created, and the interrupt must then end it as
  // well. (Under Wine a process that is still being created reports no
  // sound creation time: the probe's lookup is not bounded by it.)
  std::vector<HANDLE> tree = children_of(GetCurrentProcessId(), L"cmd.exe", filetime(before_start));
  ASSERT_EQ(tree.size(), 1u);
  std::vector<HANDLE> probes;
  for (int tries = 0; probes.empty() && tries < 1000; ++tries) {
    probes = children_of(GetProcessId(tree[0]), nullptr, 0);
    if (probes.empty()) Sleep(10);
  }
  ASSERT_EQ(probes.size(), 1u);
  tree.push_back(probes[0]);
  ASSERT_EQ(quarn_task_interrupt(task, &error), QUARN_OK) << error.message;
  follow(task, f);
  EXPECT_TRUE(f.ended) << "the follow did not see the interrupted tree end";
  for (HANDLE process : tree) {
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0) << "a process of the tree still runs";
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, 0xFFFFFFFFu);
    CloseHandle(process);
  }
  EXPECT_EQ(f.paths, record_paths(channel.handle));
  // Again, once ended: nothing more to do.
  EXPECT_EQ(quarn_task_interrupt(task, &error), QUARN_OK) << error.message;
  quarn_task_result result{};
  ASSERT_EQ(quarn_task_wait(task, &result, &error), QUARN_OK) << error.message;
  EXPECT_EQ(result.interrupted, 1);
  EXPECT_EQ(result.exit_code, 0xFFFFFFFFu);
  EXPECT_EQ(result.terminated, 0);
  EXPECT_EQ(result.survivors, 0u);
  EXPECT_EQ(quarn_task_close(std::exchange(task, nullptr), nullptr), QUARN_OK);
}

// A slot claimed and never published (its writer stopped between the two
// steps) is not skipped while the tree runs: the record after it comes only
// once the tree has ended, and the slot is then counted unpublished. The
// wait runs on another thread meanwhile.
TEST(QuarnRunnerTask, AFollowCountsAClaimedSlotUnpublishedOnlyOnceTheTreeHasEnded) {
  Channel channel;
  const auto dir = work_dir();
  const std::string after_claim = utf8(dir / "after-claim.txt");
  std::ofstream(dir / "after-claim.txt") << "x";
  // cmd /c strips the first and last quote of its line: the paths go bare
  // (the test's folders hold no space).
  const std::string command = PROBE + " claim-slot && " + PROBE + " open " + after_claim;
  TaskSettings ts({"cmd", "/c", command}, channel.handle);
  quarn_task* task = nullptr;
  quarn_error error;
  ASSERT_EQ(quarn_task_start(&ts.settings, &task, &error), QUARN_OK) << error.message;
  quarn_task_result result{};
  std::thread waiter([&] { EXPECT_EQ(quarn_task_wait(task, &result, nullptr), QUARN_OK); });
  Followed f;
  follow(task, f);
  waiter.join();
  EXPECT_TRUE(f.ended);
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(f.summary.unpublished, 1u);
  EXPECT_TRUE(any_contains(f.paths, "after-claim.txt"));
  EXPECT_EQ(f.paths, record_paths(channel.handle));
  for (size_t k = 1; k < f.slots.size(); ++k) EXPECT_LT(f.slots[k - 1], f.slots[k]);
  EXPECT_EQ(quarn_task_close(task, nullptr), QUARN_OK);
}

TEST(QuarnRunnerTask, FollowMisuseSaysWhat) {
  const quarn_record* records = nullptr;
  size_t count = 0;
  int32_t ended = 0;
  quarn_error error;
  EXPECT_EQ(quarn_records_follow(nullptr, 0, &records, &count, &ended, nullptr, &error), QUARN_ERR_BAD_HANDLE);
  quarn_task* task = nullptr;
  run_task({PROBE, "exit", "0"}, nullptr, [](quarn_task_settings& s) { s.no_trace = 1; }, &task);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(quarn_records_follow(task, 0, &records, &count, &ended, nullptr, &error), QUARN_ERR_INVALID_ARGUMENT);
  EXPECT_STREQ(error.message, "quarn_records_follow: the task is not traced");
  EXPECT_EQ(quarn_records_follow(task, -2, &records, &count, &ended, nullptr, &error), QUARN_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(quarn_records_follow(task, 0, nullptr, &count, &ended, nullptr, &error), QUARN_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(quarn_task_close(task, nullptr), QUARN_OK);
}

}  // namespace
