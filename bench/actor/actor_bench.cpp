// Actor messaging on a real (unpaused) runtime: call round trips with one and with 8 concurrent callers,
// and cast throughput. The argument is the runtime's thread count.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <variant>
#include <vector>

#include <actor/actor.hpp>
#include <actor/spawn.hpp>
#include <async/runtime.hpp>
#include <async/task.hpp>

namespace {

struct Ping {
  actor::ReplyPort<std::uint64_t> reply;
};
struct Bump {};
using CounterMsg = std::variant<Ping, Bump>;

// Counts Bumps; answers a Ping with the count.
class Counter : public actor::Actor<CounterMsg, std::uint64_t> {
 public:
  async::Task<actor::Result<std::uint64_t>> on_start(actor::ActorRef<CounterMsg>, std::monostate) override {
    co_return 0;
  }
  async::Task<actor::Result<>> handle(actor::ActorRef<CounterMsg>, CounterMsg message, std::uint64_t& count) override {
    if (auto* ping = std::get_if<Ping>(&message)) {
      (void)std::move(ping->reply).send(count);
    } else {
      ++count;
    }
    co_return actor::Result<>{};
  }
};

constexpr int kBatch = 1000;

CounterMsg ping(actor::ReplyPort<std::uint64_t> port) { return Ping{std::move(port)}; }

async::Task<void> call_many(actor::ActorRef<CounterMsg> counter, int n) {
  for (int i = 0; i < n; ++i) {
    auto reply = co_await counter.call<std::uint64_t>(ping);
    benchmark::DoNotOptimize(reply);
  }
}

async::Task<void> call_concurrently(actor::ActorRef<CounterMsg> counter, int callers, int each) {
  std::vector<async::JoinHandle<void>> tasks;
  for (int i = 0; i < callers; ++i) tasks.push_back(async::spawn(call_many(counter, each)));
  for (auto& task : tasks) (void)co_await task.join();
}

async::Task<void> cast_many(actor::ActorRef<CounterMsg> counter, int n) {
  for (int i = 0; i < n; ++i) (void)counter.cast(Bump{});
  (void)co_await counter.call<std::uint64_t>(ping);  // the mailbox is in order: all Bumps were handled
}

actor::ActorRef<CounterMsg> start_counter(async::Runtime& runtime) {
  return runtime.block_on([]() -> async::Task<actor::ActorRef<CounterMsg>> {
    auto spawned = co_await actor::spawn(std::nullopt, Counter{}, std::monostate{});
    co_return spawned->actor;
  }());
}

async::Runtime::Options with_threads(const benchmark::State& state) {
  return {.threads = static_cast<std::size_t>(state.range(0)), .blocking_threads = 1};
}

void BM_CallRoundTrip(benchmark::State& state) {
  async::Runtime runtime(with_threads(state));
  auto counter = start_counter(runtime);
  for (auto _ : state) runtime.block_on(call_many(counter, kBatch));
  state.SetItemsProcessed(state.iterations() * kBatch);
  runtime.block_on(counter.stop_and_wait(std::nullopt, std::nullopt));
}

void BM_CallRoundTrip8Callers(benchmark::State& state) {
  constexpr int kCallers = 8;
  async::Runtime runtime(with_threads(state));
  auto counter = start_counter(runtime);
  for (auto _ : state) runtime.block_on(call_concurrently(counter, kCallers, kBatch / kCallers));
  state.SetItemsProcessed(state.iterations() * kBatch);
  runtime.block_on(counter.stop_and_wait(std::nullopt, std::nullopt));
}

void BM_CastThroughput(benchmark::State& state) {
  constexpr int kCasts = 10'000;
  async::Runtime runtime(with_threads(state));
  auto counter = start_counter(runtime);
  for (auto _ : state) runtime.block_on(cast_many(counter, kCasts));
  state.SetItemsProcessed(state.iterations() * kCasts);
  runtime.block_on(counter.stop_and_wait(std::nullopt, std::nullopt));
}

BENCHMARK(BM_CallRoundTrip)->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(BM_CallRoundTrip8Callers)->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(BM_CastThroughput)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
