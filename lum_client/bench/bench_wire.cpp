// Encoding and decoding of the runner protocol against a plain copy of the
// same bytes: a GetEnv request and reply, and a 1,000-entry GetEnvs reply.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "lum_client/wire.h"

namespace {

namespace wire = lum_client::wire;

wire::Request get_env_request() {
  wire::Request r;
  r.kind = wire::RequestKind::GetEnv;
  r.text16 = u"NODE_OPTIONS";
  r.tracked = true;
  return r;
}

// Numbering from 1000 gives each suffix four digits, so the names run from LUM_BENCH_1000 to
// LUM_BENCH_1999: distinct and all 14 units long. With 48-unit values, every entry has the same
// size.
std::vector<std::pair<std::u16string, std::u16string>> thousand_entries() {
  std::vector<std::pair<std::u16string, std::u16string>> entries;
  for (int i = 0; i < 1000; ++i) {
    std::u16string name = u"LUM_BENCH_";
    for (char c : std::to_string(1000 + i)) name += static_cast<char16_t>(c);
    entries.emplace_back(name, std::u16string(48, u'v'));
  }
  return entries;
}

// The baseline: the same number of bytes into a fresh buffer.
void copy_bytes(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
  for (auto _ : state) {
    // Allocated anew in each iteration, so the baseline also pays for getting, zero-filling and
    // freeing a buffer, not for the memcpy alone.
    std::vector<std::uint8_t> out(bytes.size());
    std::memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_GetEnvRequest_Encode(benchmark::State& state) {
  const wire::Request r = get_env_request();
  // Declared outside the loop because each body dies with its iteration. The request never
  // changes, so the last size holds for all of them.
  std::size_t size = 0;
  for (auto _ : state) {
    auto body = wire::encode_request(r);
    size = body.value().size();
    benchmark::DoNotOptimize(body.value().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_GetEnvRequest_Encode);

// The encoding runs once, while the argument is evaluated, so only the copying is timed. The
// temporary bytes live until copy_bytes returns.
void BM_GetEnvRequest_Copy(benchmark::State& state) { copy_bytes(state, wire::encode_request(get_env_request()).value()); }
BENCHMARK(BM_GetEnvRequest_Copy);

const std::u16string VALUE = u"C:\\Program Files\\nodejs\\;C:\\Windows\\system32;C:\\Windows;C:\\tools\\bin";

void BM_GetEnvReply_Decode(benchmark::State& state) {
  const auto body = wire::encode_get_env_reply(VALUE);
  for (auto _ : state) {
    auto value = wire::decode_get_env_reply(body.data(), body.size());
    // The first value() unwraps the decode result and the arrow reaches the string inside it; both
    // are present because the body was encoded from VALUE.
    benchmark::DoNotOptimize(value.value()->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_GetEnvReply_Decode);

void BM_GetEnvReply_Encode(benchmark::State& state) {
  // Built ahead of the loop, so that copying VALUE into the optional is not timed.
  const std::optional<std::u16string> value = VALUE;
  std::size_t size = 0;
  for (auto _ : state) {
    auto body = wire::encode_get_env_reply(value);
    size = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_GetEnvReply_Encode);

void BM_GetEnvReply_Copy(benchmark::State& state) { copy_bytes(state, wire::encode_get_env_reply(VALUE)); }
BENCHMARK(BM_GetEnvReply_Copy);

void BM_GetEnvs1000_Encode(benchmark::State& state) {
  const auto entries = thousand_entries();
  std::size_t size = 0;
  for (auto _ : state) {
    auto body = wire::encode_get_envs_reply(entries);
    size = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_GetEnvs1000_Encode);

void BM_GetEnvs1000_Decode(benchmark::State& state) {
  const auto body = wire::encode_get_envs_reply(thousand_entries());
  for (auto _ : state) {
    // The result is local to the iteration, so the time covers destroying the decoded entries as
    // well as building them.
    auto map = wire::decode_get_envs_reply(body.data(), body.size());
    benchmark::DoNotOptimize(map.value().size());
  }
  // Counts encoded bytes rather than decoded size, which keeps the rate comparable with the encode
  // and copy runs.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_GetEnvs1000_Decode);

void BM_GetEnvs1000_Copy(benchmark::State& state) { copy_bytes(state, wire::encode_get_envs_reply(thousand_entries())); }
BENCHMARK(BM_GetEnvs1000_Copy);

}  // namespace

// Stands outside the unnamed namespace because the main it defines must be the program's global
// one. The BENCHMARK lines above register during static initialization, before it runs.
BENCHMARK_MAIN();
