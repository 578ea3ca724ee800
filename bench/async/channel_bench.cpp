// Channel throughput on the runtime: messages per second through mpsc channels (unbounded and bounded,
// one or several producers) and request/reply round trips answered through a oneshot.
//
//   build/bench/async/async_bench
//
// Arguments: producers and runtime threads (and capacity for bounded channels).
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "async/mpsc.hpp"
#include "async/oneshot.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"

namespace {

using async::Task;

constexpr int kMessages = 20000;  // per benchmark iteration, shared among the producers

Task<void> produce(async::MpscSender<std::uint64_t> tx, int count) {
  for (int i = 0; i < count; ++i) co_await tx.send(static_cast<std::uint64_t>(i));
}

Task<std::uint64_t> transfer(std::pair<async::MpscSender<std::uint64_t>, async::MpscReceiver<std::uint64_t>> channel,
                             int producers) {
  auto& [tx, rx] = channel;
  std::vector<async::JoinHandle<void>> running;
  for (int p = 0; p < producers; ++p) running.push_back(async::spawn(produce(tx, kMessages / producers)));
  { auto last = std::move(tx); }
  std::uint64_t sum = 0;
  while (auto value = co_await rx.recv()) sum += *value;
  co_return sum;
}

void run_transfer(benchmark::State& state, std::size_t capacity) {
  const int producers = static_cast<int>(state.range(0));
  async::Runtime runtime({.threads = static_cast<std::size_t>(state.range(1))});
  for (auto _ : state) {
    auto channel = capacity == 0 ? async::mpsc_unbounded<std::uint64_t>() : async::mpsc_bounded<std::uint64_t>(capacity);
    benchmark::DoNotOptimize(runtime.block_on(transfer(std::move(channel), producers)));
  }
  state.SetItemsProcessed(state.iterations() * (kMessages / producers) * producers);
}

void BM_MpscUnbounded(benchmark::State& state) { run_transfer(state, 0); }
void BM_MpscBounded(benchmark::State& state) { run_transfer(state, static_cast<std::size_t>(state.range(2))); }

struct Request {
  std::uint64_t value;
  async::OneshotSender<std::uint64_t> reply;
};

Task<void> answer(async::MpscReceiver<Request> requests) {
  while (auto request = co_await requests.recv()) {
    (void)std::move(request->reply).send(request->value + 1);
  }
}

Task<std::uint64_t> ask(int count) {
  auto [tx, rx] = async::mpsc_unbounded<Request>();
  auto server = async::spawn(answer(std::move(rx)));
  std::uint64_t sum = 0;
  for (int i = 0; i < count; ++i) {
    auto [reply_tx, reply_rx] = async::oneshot<std::uint64_t>();
    Request request{static_cast<std::uint64_t>(i), std::move(reply_tx)};  // g++ 12: no aggregate temporaries in a co_await
    co_await tx.send(std::move(request));
    sum += *co_await reply_rx.recv();
  }
  co_return sum;
}

void BM_OneshotRoundTrip(benchmark::State& state) {
  async::Runtime runtime({.threads = static_cast<std::size_t>(state.range(0))});
  constexpr int kRoundTrips = 5000;
  for (auto _ : state) benchmark::DoNotOptimize(runtime.block_on(ask(kRoundTrips)));
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
}

}  // namespace

BENCHMARK(BM_MpscUnbounded)->ArgNames({"producers", "threads"})->ArgsProduct({{1, 4}, {1, 4}})->UseRealTime();
BENCHMARK(BM_MpscBounded)
    ->ArgNames({"producers", "threads", "capacity"})
    ->ArgsProduct({{1, 4}, {1, 4}, {64}})
    ->UseRealTime();
BENCHMARK(BM_OneshotRoundTrip)->ArgNames({"threads"})->Arg(1)->Arg(4)->UseRealTime();

BENCHMARK_MAIN();
