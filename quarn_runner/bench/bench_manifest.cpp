// The manifest's cost: folding records into entries (per record, with paths
// repeating as a build's do), and drawing the lists and the JSON from the
// entries (per document).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "quarn_runner/manifest.h"

using namespace quarn::runner::manifest;

namespace {

// `n` distinct paths of a source tree, in the spellings the hooks record.
std::vector<std::u16string> tree_paths(std::size_t n) {
  std::vector<std::u16string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::u16string p = (i % 3 == 0) ? u"\\\\?\\C:\\Work\\Project\\" : u"\\??\\C:\\work\\project\\";
    for (char c : "src\\module" + std::to_string(i % 97) + "\\sub" + std::to_string(i % 13) + "\\file" +
                      std::to_string(i) + ".cpp")
      p.push_back(char16_t(c));
    out.push_back(std::move(p));
  }
  return out;
}

const Settings SETTINGS = {{u"C:\\Windows", u"C:\\Program Files"},
                           {u"C:\\work\\channel", u"C:\\tools\\quarn_preload_windows.dll"}};

// state.range(0) records over state.range(1) distinct paths; modes cycle
// through read, read, write, list.
void BM_Reduce(benchmark::State& state) {
  const auto records = std::size_t(state.range(0));
  const auto paths = tree_paths(std::size_t(state.range(1)));
  for (auto _ : state) {
    Reduction r(SETTINGS);
    for (std::size_t i = 0; i < records; ++i) {
      static constexpr std::uint8_t MODES[] = {0, 0, 1, 3};
      r.add(MODES[i % 4], paths[(i * 7919) % paths.size()]);
    }
    benchmark::DoNotOptimize(r.distinct_paths());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
  // Seconds per record (shown with an SI prefix: 140n is 140 ns).
  state.counters["per_record"] =
      benchmark::Counter(double(records), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Reduce)->Args({10'000, 1'000})->Args({1'000'000, 100'000})->Unit(benchmark::kMillisecond);

// finish + to_json for state.range(0) entries (half inputs, half outputs),
// with ignored folders in the declarations.
void BM_FinishAndJson(benchmark::State& state) {
  const auto paths = tree_paths(std::size_t(state.range(0)));
  Reduction r(SETTINGS);
  for (std::size_t i = 0; i < paths.size(); ++i) r.add(i % 2 == 0 ? 0 : 1, paths[i]);
  Declarations d;
  for (int i = 0; i < 50; ++i)
    d.ignored_inputs.push_back(u"C:\\work\\project\\src\\module" + std::u16string(1, char16_t(u'0' + i % 10)) +
                               u"\\cache");
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string json = to_json(r.finish(d, [](std::u16string_view) { return PathState::File; }, 0));
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["json_bytes"] = double(bytes);
}
BENCHMARK(BM_FinishAndJson)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
