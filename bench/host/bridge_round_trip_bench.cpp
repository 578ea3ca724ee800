// Command round trips through the headless bridge: a Beast WebSocket client on 127.0.0.1 invoking a
// trivial app command, one call at a time (latency, p50/p99 as counters) and in batches of 64 calls in
// flight (throughput). The argument is the number of the application runtime's threads (the bridge's
// sockets and this inline command run on the bridge's own I/O thread; the runtime runs command tasks).
// BM_BareLoopbackRoundTrip is the floor under them: the same size of message echoed by a plain thread
// over a loopback TCP socket, so the two threads' wake-ups cost what they cost here.
#include <host/app.hpp>
#include <host/headless.hpp>

#include "bridge_client.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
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
        .backend(host::make_headless_backend(nullptr, options))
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

void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
  std::ranges::sort(micros);
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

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
  report_percentiles(state, micros);
}
BENCHMARK(BM_RoundTrip)->Arg(1)->Arg(4)->UseRealTime();

void BM_BareLoopbackRoundTrip(benchmark::State& state) {
  using net::ip::tcp;
  constexpr std::size_t kMessage = 64;  // about an invoke frame
  net::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  client.set_option(tcp::no_delay(true));
  tcp::socket server = acceptor.accept();
  server.set_option(tcp::no_delay(true));
  std::thread echo([&] {
    std::array<char, kMessage> bytes{};
    boost::system::error_code error;
    while (net::read(server, net::buffer(bytes), error) == kMessage) net::write(server, net::buffer(bytes), error);
  });
  std::array<char, kMessage> bytes{};
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    net::write(client, net::buffer(bytes));
    net::read(client, net::buffer(bytes));
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  client.close();
  echo.join();
  state.SetItemsProcessed(state.iterations());
  report_percentiles(state, micros);
}
BENCHMARK(BM_BareLoopbackRoundTrip)->UseRealTime();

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
