// The sync relay over loopback: 10,000 one-KiB events published in batches of 16, read back from 0,
// and a wait woken by a publish (its p99). Run by hand: build/bench/sync-relay/sync_relay_bench.
#include <sync-relay/server.hpp>

#include <async/runtime.hpp>
#include <test-support/temp_dir.hpp>

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

struct Relay {
  test_support::TempDir dir;
  std::unique_ptr<sync_relay::Store> store = sync_relay::Store::open(dir.path()).value();
  sync_relay::NewAccount account = store->add_account(std::nullopt, "").value();
  sync_relay::Relay relay{*store};
  async::Runtime runtime{async::Runtime::Options{.threads = 2}};
  sync_relay::Server server{relay};
  std::uint16_t port = runtime.block_on(server.listen("127.0.0.1", 0)).value();
  ~Relay() { runtime.block_on(server.stop()); }
};

struct Client {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket{io};
  boost::beast::flat_buffer buffer;
  std::string token;
  Client(const Relay& relay) : token(relay.account.token) {
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), relay.port});
  }
  std::string call(http::verb verb, std::string target, std::string body = {}) {
    http::request<http::string_body> request{verb, target, 11};
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::authorization, "Bearer " + token);
    request.body() = std::move(body);
    request.prepare_payload();
    http::write(socket, request);
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    if (response.result_int() != 200) throw std::runtime_error(response.body());
    return std::move(response.body());
  }
};

void publish_all(Client& client, const std::string& base, int events, int batch) {
  const std::string payload(1024, 'x');
  for (int first = 0; first < events; first += batch) {
    std::string body = R"({"initialize":true,"events":[)";
    for (int i = first; i < std::min(events, first + batch); ++i)
      body += (i > first ? "," : "") + std::string(R"({"recordId":"r)") + std::to_string(i) +
              R"(","payloadHash":"h","payload":")" + payload + R"("})";
    body += "]}";
    client.call(http::verb::post, base, std::move(body));
  }
}

void BM_Publish10000In16s(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Relay relay;
    Client client(relay);
    state.ResumeTiming();
    publish_all(client, "/witness/" + relay.account.id, 10000, 16);
  }
}
BENCHMARK(BM_Publish10000In16s)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Read10000FromZero(benchmark::State& state) {
  Relay relay;
  Client client(relay);
  const auto base = "/witness/" + relay.account.id;
  publish_all(client, base, 10000, 16);
  for (auto _ : state) {
    std::uint64_t after = 0;
    while (after < 10000) {
      auto body = client.call(http::verb::get, base + "?afterSequence=" + std::to_string(after));
      const auto page = json::from_text<sync_relay::ReadPage>(body).value();
      after = page.next_after_sequence;
    }
  }
}
BENCHMARK(BM_Read10000FromZero)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WaitWokenByPublish(benchmark::State& state) {
  Relay relay;
  Client publisher(relay);
  Client waiter(relay);
  const auto base = "/witness/" + relay.account.id;
  publish_all(publisher, base, 1, 1);
  std::vector<double> latencies;
  std::uint64_t head = 1;
  for (auto _ : state) {
    Clock::time_point published;
    std::thread waiting([&] { waiter.call(http::verb::get, base + "/wait?afterSequence=" + std::to_string(head)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the wait reaches the relay first
    published = Clock::now();
    publisher.call(http::verb::post, base,
                   R"({"initialize":true,"events":[{"recordId":"w)" + std::to_string(head) + R"(","payloadHash":"h","payload":"p"}]})");
    waiting.join();
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - published).count());
    ++head;
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["p50_ms"] = latencies[latencies.size() / 2];
  state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
}
BENCHMARK(BM_WaitWokenByPublish)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
