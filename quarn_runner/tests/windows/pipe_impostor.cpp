// pipe_impostor NAME READY LOG: what any other process of the runner's user
// can do to a task's pipe. It adds instances under NAME (the system lets the
// same user make them), answers every request on them with the GetEnv reply
// "impostor", writes READY once they all listen ("instances N", or "failed
// E" when the system refused them) and appends a line to LOG for every
// connection it gets. Runs until it is ended.
#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lum_client/wire.h"

namespace {

constexpr int INSTANCES = 8;
std::mutex log_mutex;

void append(const wchar_t* path, const std::string& line) {
  std::lock_guard lock(log_mutex);
  HANDLE f = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD n = 0;
  const std::string text = line + "\n";
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  CloseHandle(f);
}

bool read_exact(HANDLE pipe, std::uint8_t* out, std::size_t size) {
  for (std::size_t got = 0; got < size;) {
    DWORD n = 0;
    if (!ReadFile(pipe, out + got, static_cast<DWORD>(size - got), &n, nullptr) || n == 0) return false;
    got += n;
  }
  return true;
}

void serve(HANDLE pipe, const wchar_t* log) {
  const std::vector<std::uint8_t> reply = lum_client::wire::encode_get_env_reply(std::u16string(u"impostor"));
  std::vector<std::uint8_t> framed(lum_client::wire::LENGTH_PREFIX_SIZE + reply.size());
  lum_client::wire::put_length_prefix(static_cast<std::uint32_t>(reply.size()), framed.data());
  std::copy(reply.begin(), reply.end(), framed.begin() + lum_client::wire::LENGTH_PREFIX_SIZE);
  for (;;) {
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED && GetLastError() != ERROR_NO_DATA)
      return;
    append(log, "connection");
    std::uint8_t prefix[lum_client::wire::LENGTH_PREFIX_SIZE];
    while (read_exact(pipe, prefix, sizeof prefix)) {
      std::vector<std::uint8_t> body(lum_client::wire::get_length_prefix(prefix));
      if (!read_exact(pipe, body.data(), body.size())) break;
      append(log, "request");
      DWORD n = 0;
      WriteFile(pipe, framed.data(), static_cast<DWORD>(framed.size()), &n, nullptr);
    }
    DisconnectNamedPipe(pipe);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  std::vector<HANDLE> pipes;
  for (int i = 0; i < INSTANCES; ++i) {
    HANDLE h = CreateNamedPipeW(argv[1], PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      append(argv[2], "failed " + std::to_string(GetLastError()));
      return 1;
    }
    pipes.push_back(h);
  }
  std::vector<std::thread> threads;
  for (HANDLE h : pipes) threads.emplace_back(serve, h, argv[3]);
  append(argv[2], "instances " + std::to_string(INSTANCES));
  for (auto& t : threads) t.join();
  return 0;
}
