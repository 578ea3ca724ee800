// Audio frames through one live socket to a websocket fake on 127.0.0.1: frames per second, and the
// latency one frame adds between the caller's outgoing queue and the peer (p50/p99 counters).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "ws-client/connect.hpp"
#include "test-support/loopback_ws.hpp"

namespace {

struct Live {
  async::Runtime runtime{async::Runtime::Options{.threads = 2}};
  test_support::LoopbackWsServer server{{}, [](std::size_t, const auto&) { return test_support::UpgradeAnswer{}; }};
  std::optional<async::MpscSender<ws_client::Message>> audio;
  std::optional<ws_client::WsStream> stream;

  Live() {
    ws_client::SocketConfig config;
    config.request = {server.url("/listen"), {}, {}};
    auto [tx, rx] = async::mpsc_bounded<ws_client::Message>(32);
    audio.emplace(std::move(tx));
    auto opened = runtime.block_on(ws_client::ws_open_stream(config, std::nullopt, ws_client::outgoing_from(std::move(rx))));
    if (!opened) throw std::runtime_error(opened.error().to_string());
    stream.emplace(std::move(*opened));
  }

  void send(std::string frame) {
    ws_client::Message message = ws_client::Message::binary(std::move(frame));
    runtime.block_on(audio->send(std::move(message)));
  }
};

const std::string kFrame(3200, '\x01');  // 100 ms of 16 kHz 16-bit mono

void BM_FramesThroughOneSocket(benchmark::State& state) {
  Live live;
  std::size_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) live.send(kFrame);
    sent += 100;
    live.server.wait_for_received(sent);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(sent));
  state.SetBytesProcessed(static_cast<std::int64_t>(sent * kFrame.size()));
}
BENCHMARK(BM_FramesThroughOneSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneFrameLatency(benchmark::State& state) {
  Live live;
  std::vector<double> micros;
  std::size_t sent = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    live.send(kFrame);
    live.server.wait_for_received(++sent);
    const auto took = std::chrono::steady_clock::now() - start;
    micros.push_back(std::chrono::duration<double, std::micro>(took).count());
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}
BENCHMARK(BM_OneFrameLatency)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
