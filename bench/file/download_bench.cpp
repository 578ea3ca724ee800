// One 1 GiB resource from a loopback host: download_file on one stream and in ranges, against curl -o
// on the same host and file; and the CRC-32's speed.
//   build/bench/file/file_bench --benchmark_min_time=1x
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <async/runtime.hpp>
#include <file/crc32.hpp>
#include <file/download.hpp>
#include <test-support/loopback_http.hpp>
#include <test-support/temp_dir.hpp>

namespace {

constexpr std::uint64_t kSize = 1ull << 30;

// A host serving kSize bytes of a repeating pattern, with or without byte ranges.
test_support::LoopbackHttpServer host(bool ranges) {
  return test_support::LoopbackHttpServer({}, [ranges](const test_support::RecordedRequest& r) {
    return test_support::ranged_reply(
        r, kSize,
        [](std::uint64_t offset, std::size_t length) {
          std::string out(length, '\0');
          for (std::size_t i = 0; i < length; i += 4096) out[i] = static_cast<char>((offset + i) >> 12);
          return out;
        },
        ranges);
  });
}

void download(benchmark::State& state, bool ranges) {
  auto server = host(ranges);
  test_support::TempDir dir;
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 12}};
  for (auto _ : state) {
    const auto to = dir.path() / "model.bin";
    std::filesystem::remove(to);
    auto done = runtime.block_on(file::download_file(server.url("/model.bin"), to, nullptr, std::nullopt));
    if (!done) state.SkipWithError(done.error().to_string().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_DownloadSingleStream(benchmark::State& state) { download(state, false); }
void BM_DownloadRanged(benchmark::State& state) { download(state, true); }

void BM_CurlSingleStream(benchmark::State& state) {
  auto server = host(false);
  test_support::TempDir dir;
  const auto command = "curl -s -o '" + (dir.path() / "model.bin").string() + "' '" + server.url("/model.bin") + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_Crc32(benchmark::State& state) {
  const std::string block(64 << 20, 'x');
  std::uint32_t crc = 0;
  for (auto _ : state) {
    crc = file::crc32_of(block, crc);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}

BENCHMARK(BM_DownloadSingleStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DownloadRanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlSingleStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
