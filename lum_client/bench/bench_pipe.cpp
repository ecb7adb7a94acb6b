// Round trips of get_env against the runner's pipe, run as a task of
// quarn_run (see win64.sh): the client as the addon uses it, the runner's
// real server on the other end.
#include <windows.h>

#include <cstdio>

#include "lum_client/ipc_client.h"

namespace {

double seconds_since(const LARGE_INTEGER& start) {
  LARGE_INTEGER now, freq;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&freq);
  return double(now.QuadPart - start.QuadPart) / double(freq.QuadPart);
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
