// The client over real named pipes, against small scripted servers in this
// process: connection messages, a busy pipe, and a server that goes away
// before or during a reply.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "lum_client/connect.h"
#include "lum_client/ipc_client.h"
#include "lum_client/os_error.h"
#include "lum_client/pipe_name.h"
#include "lum_client/wire.h"

namespace {

using namespace lum_client;

// The process id keeps parallel test runs apart and the counter keeps pipes within one run apart.
std::wstring fresh_pipe_name() {
  static std::atomic<int> counter{0};
  return L"\\\\.\\pipe\\lum-client-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(counter++);
}

// A null value removes the variable; an empty string leaves it set but empty, which the tests
// treat as a different case.
void set_runner_variable(const wchar_t* value) { SetEnvironmentVariableW(L"KEL_RUN_IPC_NAME", value); }

// Loops because a byte-mode pipe may hand over less than was asked for. If the client closes early
// the result is shorter than n, so callers compare sizes or contents.
std::vector<std::uint8_t> read_n(HANDLE pipe, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  std::size_t got = 0;
  while (got < n) {
    DWORD k = 0;
    if (!ReadFile(pipe, out.data() + got, static_cast<DWORD>(n - got), &k, nullptr) || k == 0) break;
    got += k;
  }
  out.resize(got);
  return out;
}

void write_bytes(HANDLE pipe, const std::vector<std::uint8_t>& bytes) {
  DWORD k = 0;
  WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &k, nullptr);
}

// One pipe instance (at most `max_instances`), one scripted conversation per
// connection, run on a thread of its own.
class ScriptedPipe {
 public:
  ScriptedPipe(std::function<void(HANDLE)> script, int connections = 1, std::wstring name = fresh_pipe_name())
      : name_(std::move(name)) {
    pipe_ = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                             4096, 4096, 0, nullptr);
    thread_ = std::thread([this, script, connections] {
      for (int i = 0; i < connections; ++i) {
        // ERROR_NO_DATA: the client has been and gone; what it wrote is
        // still there to read.
        if (!ConnectNamedPipe(pipe_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED &&
            GetLastError() != ERROR_NO_DATA)
          return;
        script(pipe_);
        if (i + 1 < connections) DisconnectNamedPipe(pipe_);
      }
      // Closing without disconnecting: the client sees the pipe end, as when
      // a runner exits.
      CloseHandle(pipe_);
    });
  }
  ~ScriptedPipe() { finish(); }
  // Waits for the script to end, so that what it saw can be checked.
  void finish() {
    if (thread_.joinable()) thread_.join();
  }
  const std::wstring& name() const { return name_; }
  bool created() const { return pipe_ != INVALID_HANDLE_VALUE; }

 private:
  std::wstring name_;
  HANDLE pipe_;
  std::thread thread_;
};

const std::vector<std::uint8_t> GET_ENV_PATH = {0x15, 0, 0, 0, 2, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0,
                                                0x50, 0, 0x41, 0, 0x54, 0, 0x48, 0, 1};

// Leaves the variable set, which ABusyPipeIsWaitedFor relies on for its second client. A failed
// connection is recorded as a test failure and gives null, so callers check the pointer before
// using it.
std::unique_ptr<IpcClient> connect_to(const std::wstring& name) {
  set_runner_variable(name.c_str());
  auto client = connect_from_env();
  EXPECT_TRUE(client.ok()) << (client.ok() ? "" : client.error());
  return client.ok() ? std::move(client).value() : nullptr;
}

TEST(ClientPipe, NotSetMessage) {
  set_runner_variable(nullptr);
  auto client = connect_from_env();
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error(), NOT_SET_MESSAGE);
}

TEST(ClientPipe, ConnectMessageCarriesTheCode) {
  // A name with no pipe behind it and an empty name must end in the same message, with code 2.
  for (const std::wstring& name : {std::wstring(L"\\\\.\\pipe\\lum-client-test-no-such-pipe"), std::wstring()}) {
    set_runner_variable(name.c_str());
    auto client = connect_from_env();
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error(), std::string(CONNECT_FAILED_PREFIX) + os_error_text(2));
    EXPECT_TRUE(client.error().ends_with(" (os error 2)"));
  }
  set_runner_variable(nullptr);
}

// A name in the runner's form carries the id of the process that serves it:
// an instance made by any other process is refused once connected (here the
// name says another process than this one, which makes the instance).
TEST(ClientPipe, AnInstanceOfAnotherProcessThanTheNamedOneIsRefused) {
  std::array<std::uint8_t, PIPE_NAME_RANDOM_BYTES> random{};
  random[0] = static_cast<std::uint8_t>(GetCurrentProcessId());
  random[1] = static_cast<std::uint8_t>(GetCurrentProcessId() >> 8);
  const std::uint32_t self = GetCurrentProcessId();
  for (const std::uint32_t named : {self, self + 4}) {
    random[2]++;  // a fresh name each round
    const std::u16string name16 = runner_pipe_name(random, named);
    std::vector<std::uint8_t> seen;
    ScriptedPipe server(
        [&](HANDLE pipe) {
          seen = read_n(pipe, GET_ENV_PATH.size());
          if (!seen.empty()) write_bytes(pipe, {1, 0, 0, 0, 0});
        },
        1, std::wstring(name16.begin(), name16.end()));
    ASSERT_TRUE(server.created());
    set_runner_variable(server.name().c_str());
    auto client = connect_from_env();
    if (named == self) {
      ASSERT_TRUE(client.ok()) << client.error();
      auto value = client.value()->get_env("PATH", true);
      ASSERT_TRUE(value.ok()) << value.error();
      EXPECT_FALSE(value.value().has_value());
      client.value().reset();
    } else {
      ASSERT_FALSE(client.ok());
      EXPECT_EQ(client.error(), served_by_another_message(named, self));
    }
    server.finish();
    // Nothing was sent to the impostor: the client closed before a request.
    EXPECT_EQ(seen.empty(), named != self);
  }
  set_runner_variable(nullptr);
}

TEST(ClientPipe, NamesOutsideTheShortFormsAreMadeAbsolute) {
  // A relative name goes through GetFullPathNameW and gets the verbatim
  // prefix; no such file exists in the current directory.
  set_runner_variable(L"lum-client-test-relative-name");
  auto relative = connect_from_env();
  ASSERT_FALSE(relative.ok());
  EXPECT_TRUE(relative.error().rfind(CONNECT_FAILED_PREFIX, 0) == 0) << relative.error();
  EXPECT_TRUE(relative.error().ends_with(" (os error 2)")) << relative.error();
  set_runner_variable(nullptr);
}

TEST(ClientPipe, ALongPipeNameOpensThroughTheVerbatimForm) {
  // 250 units: past the short-form limit, so \\.\ becomes \\?\ before the open.
  std::vector<std::uint8_t> seen;
  const std::wstring name = L"\\\\.\\pipe\\" + std::wstring(241, L'l');
  // Built by hand because ScriptedPipe picks its own, short name.
  HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
  std::thread server([&] {
    if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
      seen = read_n(pipe, GET_ENV_PATH.size());
      write_bytes(pipe, {1, 0, 0, 0, 0});
    }
    CloseHandle(pipe);
  });
  ASSERT_EQ(name.size(), 250u);
  auto client = connect_to(name);
  if (client) {
    auto value = client->get_env("PATH", true);
    EXPECT_TRUE(value.ok()) << value.error();
  } else {
    // Unblock the server so that the thread ends.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  // Closing the client ends a read_n still waiting for request bytes, so that the join below can
  // finish.
  client.reset();
  server.join();
  // Looked at only after the join, when the server thread has finished writing it.
  EXPECT_EQ(seen.size(), GET_ENV_PATH.size());
  set_runner_variable(nullptr);
}

TEST(ClientPipe, LowerCaseVariableIsFound) {
  ScriptedPipe server([](HANDLE pipe) {
    read_n(pipe, GET_ENV_PATH.size());
    write_bytes(pipe, {1, 0, 0, 0, 0});
  });
  // Removed first, so that the next call creates an entry with the lower-case spelling instead of
  // changing one that is already there.
  set_runner_variable(nullptr);
  SetEnvironmentVariableW(L"kel_run_ipc_name", server.name().c_str());
  auto client = connect_from_env();
  // The name is needed only while connecting; the client goes on with its open handle.
  SetEnvironmentVariableW(L"kel_run_ipc_name", nullptr);
  ASSERT_TRUE(client.ok()) << client.error();
  auto value = client.value()->get_env("PATH", true);
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_FALSE(value.value().has_value());
}

TEST(ClientPipe, RequestBytesAndAReplyInPieces) {
  std::vector<std::uint8_t> seen;
  ScriptedPipe server([&](HANDLE pipe) {
    seen = read_n(pipe, GET_ENV_PATH.size());
    // Three of the four prefix bytes. The next piece completes the prefix and stops after the
    // first character, and the last brings the other two: 3 + 12 + 4 = 19 bytes.
    write_bytes(pipe, {0x0F, 0, 0});
    // The pause makes it likely that the client sees separate reads and has to join them up.
    Sleep(20);
    write_bytes(pipe, {0, 1, 6, 0, 0, 0, 0, 0, 0, 0, 0x61, 0});
    Sleep(20);
    write_bytes(pipe, {0x62, 0, 0x63, 0});
  });
  auto client = connect_to(server.name());
  ASSERT_TRUE(client);
  auto value = client->get_env("PATH", true);
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ(value.value(), std::optional<std::u16string>(u"abc"));
  client.reset();
  server.finish();
  EXPECT_EQ(seen, GET_ENV_PATH);
}

TEST(ClientPipe, RunnerClosingBeforeOrDuringAReply) {
  // The server goes away after no reply at all, after half the prefix, and after the full prefix
  // with 2 of the 15 body bytes.
  for (const std::vector<std::uint8_t>& partial : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0x0F, 0},
                                                   std::vector<std::uint8_t>{0x0F, 0, 0, 0, 1, 6}}) {
    ScriptedPipe server([&](HANDLE pipe) {
      read_n(pipe, GET_ENV_PATH.size());
      if (!partial.empty()) write_bytes(pipe, partial);
    });
    auto client = connect_to(server.name());
    ASSERT_TRUE(client);
    auto value = client->get_env("PATH", true);
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error(), "failed to fill whole buffer");
    // The pipe stays broken: the next request fails on its write with the
    // system's error for the closed pipe.
    auto again = client->get_env("PATH", true);
    ASSERT_FALSE(again.ok());
    // read_exact turns 232 into the short-read text, but write_all does not, so the code is
    // visible here.
    EXPECT_TRUE(again.error().ends_with(" (os error 232)")) << again.error();
    auto ignored = client->ignore_input("C:\\x");
    ASSERT_FALSE(ignored.ok());
    EXPECT_TRUE(ignored.error().ends_with(" (os error 232)")) << ignored.error();
  }
}

TEST(ClientPipe, ABusyPipeIsWaitedFor) {
  // Manual reset and not signalled at first, so the server holds the first connection until
  // SetEvent.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  int served = 0;
  ScriptedPipe server(
      [&](HANDLE pipe) {
        if (served++ == 0) {
          WaitForSingleObject(release, INFINITE);
          // Returning lets ScriptedPipe disconnect the first client and wait for the next one,
          // which frees the instance.
          return;
        }
        read_n(pipe, GET_ENV_PATH.size());
        write_bytes(pipe, {1, 0, 0, 0, 0});
      },
      2);
  auto first = connect_to(server.name());
  ASSERT_TRUE(first);
  // The only instance is taken: the second client waits in WaitNamedPipeW
  // until the server frees it, then opens it.
  std::atomic<bool> second_done{false};
  // Starts as an error that would show up in the assertion if the thread never stored a result.
  Result<std::unique_ptr<IpcClient>> second = Error{"not run"};
  std::thread waiter([&] {
    second = connect_from_env();
    second_done = true;
  });
  // Gives the waiter time to reach the busy pipe; the flag must still be false because the event
  // has not been set.
  Sleep(200);
  EXPECT_FALSE(second_done.load());
  SetEvent(release);
  // Joining comes before `second` is read, since the thread writes it without a lock.
  waiter.join();
  ASSERT_TRUE(second.ok()) << second.error();
  auto value = second.value()->get_env("PATH", true);
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_FALSE(value.value().has_value());
  first.reset();
  CloseHandle(release);
}

TEST(ClientPipe, IgnoreRequestsUseTheCurrentDirectory) {
  std::vector<std::uint8_t> body;
  ScriptedPipe server([&](HANDLE pipe) {
    auto prefix = read_n(pipe, 4);
    // The prefix gives the body length, so the server needs no fixed request size.
    body = read_n(pipe, wire::get_length_prefix(prefix.data()));
  });
  wchar_t old_dir[MAX_PATH];
  // The current directory belongs to the whole process, so it is saved here and put back once the
  // request is sent.
  GetCurrentDirectoryW(MAX_PATH, old_dir);
  ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\windows"));
  auto client = connect_to(server.name());
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->ignore_output("sub\\f.txt").ok());
  SetCurrentDirectoryW(old_dir);
  client.reset();
  // The server thread fills `body`, so it has to end before the decoding below.
  server.finish();
  auto request = wire::decode_request(body.data(), body.size());
  ASSERT_TRUE(request.ok()) << request.error();
  EXPECT_EQ(request.value().kind, wire::RequestKind::IgnoreOutput);
  // The directory keeps the spelling it was set with, including the lower-case "windows".
  EXPECT_EQ(request.value().text16, u"C:\\windows\\sub\\f.txt");
}

TEST(ClientPipe, OsErrorTextIsTheSystemMessage) {
  const std::string text = os_error_text(ERROR_ACCESS_DENIED);
  EXPECT_TRUE(text.ends_with(" (os error 5)")) << text;
  EXPECT_GT(text.size(), std::string(" (os error 5)").size());
  // The suffix brings its own space, so another one before it would mean that the system message
  // was not trimmed.
  EXPECT_NE(text[text.size() - std::string(" (os error 5)").size() - 1], ' ');
  // 0x2FFFFFFF is 805306367, a code expected to have no system message. Only the start is
  // compared, which leaves the number from FormatMessageW open.
  EXPECT_EQ(os_error_text(0x2FFFFFFF).rfind("OS Error 805306367 (FormatMessageW() returned error ", 0), 0u)
      << os_error_text(0x2FFFFFFF);
}

}  // namespace
