// Round trips of get_env against the runner's pipe, run as a task of
// quarn_run (see win64.sh): the client as the addon uses it, the runner's
// real server on the other end.
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>

#include "lum_client/ipc_client.h"

namespace {

double seconds_since(const LARGE_INTEGER& start) {
  LARGE_INTEGER now, freq;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&freq);
  return double(now.QuadPart - start.QuadPart) / double(freq.QuadPart);
}

// The floor under any client: one write and one read of a request-sized and
// a reply-sized message on a bare pipe, echoed by a thread of this process.
double bare_round_trip_seconds(int calls, DWORD request_size, DWORD reply_size) {
  const std::wstring name = L"\\\\.\\pipe\\lum-client-bench-" + std::to_wstring(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                   1, 65536, 65536, 0, nullptr);
  if (server == INVALID_HANDLE_VALUE) return 0;
  std::thread echo([&] {
    ConnectNamedPipe(server, nullptr);
    char buf[256];
    for (;;) {
      DWORD got = 0, n = 0;
      while (got < request_size && ReadFile(server, buf, request_size - got, &n, nullptr) && n > 0) got += n;
      if (got < request_size) break;
      WriteFile(server, buf, reply_size, &n, nullptr);
    }
    CloseHandle(server);
  });
  HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  char buf[256] = {};
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  for (int i = 0; i < calls; ++i) {
    DWORD n = 0, got = 0;
    WriteFile(client, buf, request_size, &n, nullptr);
    while (got < reply_size && ReadFile(client, buf, reply_size - got, &n, nullptr) && n > 0) got += n;
  }
  const double t = seconds_since(start);
  CloseHandle(client);
  echo.join();
  return t;
}

}  // namespace

int main() {
  auto client = lum_client::connect_from_env();
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().c_str());
    return 1;
  }
  auto& c = *client.value();
  for (int i = 0; i < 1000; ++i) (void)c.get_env("LUM_BENCH_VALUE", true);

  const int calls = 20000;
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  for (int i = 0; i < calls; ++i) {
    auto r = c.get_env("LUM_BENCH_VALUE", true);
    if (!r || !r.value()) {
      std::fprintf(stderr, "get_env failed\n");
      return 1;
    }
  }
  const double t = seconds_since(start);
  std::printf("get_env round trips: %.0f/s (%d calls, %.1f us each)\n", calls / t, calls, 1e6 * t / calls);
  // On the pipe: request 4 + 43 bytes ("LUM_BENCH_VALUE", tracked), reply
  // 4 + 67 bytes (a value of 29 units).
  const double bare = bare_round_trip_seconds(calls, 47, 71);
  if (bare > 0) {
    std::printf("bare pipe round trips, same sizes: %.0f/s (%.1f us each); get_env takes %.2fx as long\n",
                calls / bare, 1e6 * bare / calls, t / bare);
  }

  const int list_calls = 500;
  QueryPerformanceCounter(&start);
  std::size_t entries = 0;
  for (int i = 0; i < list_calls; ++i) {
    auto r = c.get_envs({lum_client::EnvsQuery::Kind::Prefix, "LUM_BENCH_"}, true);
    if (!r) return 1;
    entries = r.value().size();
  }
  const double u = seconds_since(start);
  std::printf("get_envs round trips (%zu entries): %.0f/s (%d calls, %.1f us each)\n", entries, list_calls / u,
              list_calls, 1e6 * u / list_calls);
  std::fflush(stdout);
  return 0;
}
