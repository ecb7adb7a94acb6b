// The runner's cost per request as a task declares more and more ignored
// paths: the time per request should not grow with the number before it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lum_client/wire.h"
#include "run/runner_session.h"

namespace {

namespace wire = lum_client::wire;

// n distinct IgnoreOutput requests, as a bundler that declares each file it
// emits would send them, answered one after the other.
void BM_IgnoreRequests(benchmark::State& state) {
  const auto n = std::size_t(state.range(0));
  std::vector<wire::Request> requests(n);
  for (std::size_t i = 0; i < n; ++i) {
    requests[i].kind = wire::RequestKind::IgnoreOutput;
    for (char c : "C:\\work\\project\\dist\\chunks\\chunk-" + std::to_string(i) + ".js")
      requests[i].text16.push_back(char16_t(c));
  }
  for (auto _ : state) {
    quarn::runner::RunnerRequests served(quarn::runner::TaskEnv(), {});
    for (const auto& r : requests) benchmark::DoNotOptimize(served.answer(r, nullptr, 0, 1));
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
  state.SetComplexityN(std::int64_t(n));
}
BENCHMARK(BM_IgnoreRequests)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
