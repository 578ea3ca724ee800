// Log throughput: redaction alone, records through the file output's queue and writer thread into
// a real app.log (redacted, rotating), and the cost of one event for the thread that logs.
#include <tracing/log_file_output.hpp>
#include <tracing/log_subscriber.hpp>
#include <tracing/redacting_writer.hpp>
#include <tracing/redaction.hpp>
#include <tracing/rotating_log_writer.hpp>

#include <test-support/temp_dir.hpp>

#include <benchmark/benchmark.h>

namespace {

const std::optional<std::string> kHome = "/home/bench";

// A line with nothing to redact, as most are, and one full of things to redact.
const std::string kPlainLine =
    "2025-03-04T05:06:07.089012Z  INFO transcription::live: chunk_received session=42 bytes=32000 "
    "duration_ms=1000 queue_depth=3 provider=deepgram\n";
const std::string kDirtyLine =
    "2025-03-04T05:06:07.089012Z ERROR sync::upload: upload_failed user=ann@example.com peer=10.1.2.3 "
    "id=550e8400-e29b-41d4-a716-446655440000 auth=\"Bearer eyJhbGciOiJIUzI1NiJ9.e30.sig\" "
    "body=\"{\\\"access_token\\\":\\\"ya29.a0AfH6SMB\\\"}\" path=/home/bench/vault/a.md\n";

void BM_RedactLogText(benchmark::State& state, const std::string& line) {
  for (auto _ : state) benchmark::DoNotOptimize(tracing::redact_log_text(line, kHome));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK_CAPTURE(BM_RedactLogText, plain, kPlainLine);
BENCHMARK_CAPTURE(BM_RedactLogText, dirty, kDirtyLine);

// Records per second from push to app.log: queue, writer thread, redaction, rotation at 5 MiB.
void BM_FileOutputThroughput(benchmark::State& state, const std::string& line) {
  test_support::TempDir dir;
  auto opened = tracing::open_log_file_output(dir.path(), kHome);
  if (!opened) {
    state.SkipWithError(opened.error().to_string().c_str());
    return;
  }
  constexpr int kBatch = 10'000;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) opened->output->push(line);
    opened->output->flush();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * static_cast<std::int64_t>(line.size()));
  state.counters["dropped"] = static_cast<double>(opened->output->dropped());
}
BENCHMARK_CAPTURE(BM_FileOutputThroughput, plain, kPlainLine)->UseRealTime();
BENCHMARK_CAPTURE(BM_FileOutputThroughput, dirty, kDirtyLine)->UseRealTime();

// What one event costs the thread that logs it with the file output installed: filter, format,
// queue. The queue is drained outside the timing now and then so that nothing is dropped.
void BM_EmitToFileOutput(benchmark::State& state) {
  test_support::TempDir dir;
  auto opened = tracing::open_log_file_output(dir.path(), kHome);
  if (!opened) {
    state.SkipWithError(opened.error().to_string().c_str());
    return;
  }
  auto subscriber = std::make_shared<tracing::LogSubscriber>(
      tracing::LogSubscriberOptions{.filter = *tracing::LogFilter::parse("info"), .home = kHome, .file = opened->output});
  auto previous = base::log::set_subscriber(subscriber);
  std::int64_t n = 0;
  for (auto _ : state) {
    base::log::info("transcription::live", "chunk_received",
                    {{"session", 42}, {"bytes", 32000}, {"provider", "deepgram"}, {"api_key", "sk-123"}});
    if (++n % 50'000 == 0) {
      state.PauseTiming();
      opened->output->flush();
      state.ResumeTiming();
    }
  }
  base::log::set_subscriber(previous);
  state.SetItemsProcessed(state.iterations());
  state.counters["dropped"] = static_cast<double>(opened->output->dropped());
}
BENCHMARK(BM_EmitToFileOutput);

}  // namespace

BENCHMARK_MAIN();
