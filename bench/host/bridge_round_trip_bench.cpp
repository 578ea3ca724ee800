// Command round trips through the headless bridge: a Beast WebSocket client on 127.0.0.1 invoking a
// trivial app command, one call at a time (latency, p50/p99 as counters) and in batches of 64 calls in
// flight (throughput). The argument is the number of the application runtime's threads.
#include <host/app.hpp>
#include <host/headless.hpp>

#include "bridge_client.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace net = boost::asio;

struct Bridge {
  net::thread_pool pool;
  std::optional<host::App> app;
  std::optional<bench_support::BridgeClient> client;

  explicit Bridge(std::size_t threads) : pool(threads) {
    host::CommandTable commands;
    commands.add("ping", {}, [](const host::Call&) { return std::string("pong"); });
    host::HeadlessOptions options;
    options.announce = [](const std::string&) {};
    host::Builder builder;
    builder.executor(pool.get_executor())
        .backend(host::make_headless_backend(nullptr, pool.get_executor(), options))
        .invoke_handler(std::move(commands));
    app.emplace(std::move(*builder.build({})));
    (void)app->handle().create_window({.label = "main"});
    client.emplace(app->handle());
  }

  ~Bridge() {
    client.reset();
    app.reset();
    pool.stop();
    pool.join();
  }

  void send(std::uint64_t id) {
    client->write(R"({"type":"invoke","id":)" + std::to_string(id) + R"(,"cmd":"ping","args":{}})");
  }
  void receive() { benchmark::DoNotOptimize(client->read().size()); }
};

void BM_RoundTrip(benchmark::State& state) {
  Bridge bridge(static_cast<std::size_t>(state.range(0)));
  std::uint64_t id = 0;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bridge.send(++id);
    bridge.receive();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations());
  std::ranges::sort(micros);
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_RoundTrip)->Arg(1)->Arg(4)->UseRealTime();

void BM_Pipelined(benchmark::State& state) {
  Bridge bridge(static_cast<std::size_t>(state.range(1)));
  const auto in_flight = static_cast<std::uint64_t>(state.range(0));
  std::uint64_t id = 0;
  for (auto _ : state) {
    for (std::uint64_t i = 0; i < in_flight; ++i) bridge.send(++id);
    for (std::uint64_t i = 0; i < in_flight; ++i) bridge.receive();
  }
  state.SetItemsProcessed(state.iterations() * in_flight);
}
BENCHMARK(BM_Pipelined)->Args({64, 1})->Args({64, 4})->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
