// Command round trips through the headless bridge: a Beast WebSocket client on 127.0.0.1 invoking a
// trivial app command, one call at a time (latency) and in batches of 64 calls in flight (throughput).
#include <host/app.hpp>
#include <host/headless.hpp>

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <optional>
#include <string>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

struct Bridge {
  net::thread_pool pool{4};
  std::optional<host::App> app;
  net::io_context io;
  websocket::stream<net::ip::tcp::socket> ws{io};

  Bridge() {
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

    const auto endpoint = *host::headless_endpoint(app->handle().backend());
    const auto host = "127.0.0.1:" + std::to_string(endpoint.port);
    net::ip::tcp::resolver resolver(io);
    net::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(endpoint.port)));
    ws.next_layer().set_option(net::ip::tcp::no_delay(true));
    ws.set_option(websocket::stream_base::decorator(
        [host](websocket::request_type& request) { request.set(beast::http::field::origin, "http://" + host); }));
    ws.handshake(host, "/bridge?token=" + endpoint.token + "&label=main");
    ws.text(true);
  }

  ~Bridge() {
    beast::error_code ignored;
    ws.close(websocket::close_code::normal, ignored);
    app.reset();
    pool.stop();
    pool.join();
  }

  void send(std::uint64_t id) {
    ws.write(net::buffer(R"({"type":"invoke","id":)" + std::to_string(id) + R"(,"cmd":"ping","args":{}})"));
  }
  void receive() {
    beast::flat_buffer buffer;
    ws.read(buffer);
    benchmark::DoNotOptimize(buffer.size());
  }
};

void BM_RoundTrip(benchmark::State& state) {
  Bridge bridge;
  std::uint64_t id = 0;
  for (auto _ : state) {
    bridge.send(++id);
    bridge.receive();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTrip)->UseRealTime();

void BM_Pipelined(benchmark::State& state) {
  Bridge bridge;
  const auto in_flight = static_cast<std::uint64_t>(state.range(0));
  std::uint64_t id = 0;
  for (auto _ : state) {
    for (std::uint64_t i = 0; i < in_flight; ++i) bridge.send(++id);
    for (std::uint64_t i = 0; i < in_flight; ++i) bridge.receive();
  }
  state.SetItemsProcessed(state.iterations() * in_flight);
}
BENCHMARK(BM_Pipelined)->Arg(64)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
