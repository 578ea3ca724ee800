// Live-query latency: from a committed write to the delivered results.
//
//   CommitToDelivery/N: N live queries on the written table; the time until the first and the last of
//   them has its new result (the N re-runs run one after another after the 10 ms gathering window).
//   UnrelatedSubscriptions/N: one live query on the written table and N on tables nobody writes; the time
//   until that one has its result. It should not grow with N: only affected queries are re-run.
//
// Times are wall-clock milliseconds per write, reported as p50/p99 counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "async/runtime.hpp"
#include "db-core/connect.hpp"
#include "db-execute/execute.hpp"
#include "db-reactive/runtime.hpp"
#include "test-support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Counts deliveries and remembers when the first and the latest arrived.
class TimingSink : public db_reactive::EventSink {
 public:
  explicit TimingSink(struct Deliveries& deliveries) : deliveries_(deliveries) {}
  std::expected<void, std::string> deliver(const db_reactive::QueryEvent&) override;

 private:
  struct Deliveries& deliveries_;
};

struct Deliveries {
  std::mutex mutex;
  std::condition_variable arrived;
  std::size_t count = 0;
  std::optional<Clock::time_point> first;
  Clock::time_point last;

  void reset() {
    std::lock_guard lock(mutex);
    count = 0;
    first.reset();
  }
  void wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    arrived.wait(lock, [&] { return count >= n; });
  }
};

std::expected<void, std::string> TimingSink::deliver(const db_reactive::QueryEvent&) {
  const auto now = Clock::now();
  {
    std::lock_guard lock(deliveries_.mutex);
    ++deliveries_.count;
    if (!deliveries_.first) deliveries_.first = now;
    deliveries_.last = now;
  }
  deliveries_.arrived.notify_all();
  return {};
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

struct Fixture {
  test_support::TempDir dir;
  async::Runtime runtime{async::Runtime::Options{.threads = 4}};
  std::optional<db_core::Db> db;
  std::optional<db_reactive::LiveQueryRuntime> live;
  Deliveries hot;
  Deliveries cold;

  Fixture() {
    db_core::DbCoreConfig config{.max_connections = 4, .path = dir.path() / "bench.db"};
    db = runtime.block_on(db_core::db_core_connect(config)).value();
    std::string schema = "CREATE TABLE hot(id INTEGER PRIMARY KEY, v INTEGER);"
                         "INSERT INTO hot(v) VALUES (1),(2),(3),(4),(5),(6),(7),(8),(9),(10);";
    for (int t = 0; t < 8; ++t) schema += "CREATE TABLE cold" + std::to_string(t) + "(id INTEGER PRIMARY KEY, v INTEGER);";
    (void)run(db_execute::execute_statement(*db, schema, {}));
    runtime.block_on([this]() -> async::Task<void> {
      live.emplace(db_reactive::LiveQueryRuntime::start(*db));
      co_return;
    }());
  }
  ~Fixture() {
    live.reset();
    runtime.block_on(db->close());
  }

  template <class T>
  T run(async::Task<T> task) {
    return runtime.block_on(std::move(task));
  }

  void subscribe(const std::string& sql, db_execute::Params params, Deliveries& deliveries) {
    auto sink = std::make_shared<TimingSink>(deliveries);
    auto registration = run(live->subscribe(sql, std::move(params), sink));
    if (!registration) std::abort();
  }

  // One write to `hot`; the times until the first and the last of `expected` deliveries.
  std::pair<double, double> write_and_wait(std::size_t expected, int value) {
    hot.reset();
    db_execute::Params params{value};
    (void)run(db_execute::execute_statement(*db, "UPDATE hot SET v = ? WHERE id = 1", params));
    const auto committed = Clock::now();
    hot.wait_for(expected);
    std::lock_guard lock(hot.mutex);
    const auto ms = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - committed).count(); };
    return {ms(*hot.first), ms(hot.last)};
  }
};

void report(benchmark::State& state, const std::vector<double>& first, const std::vector<double>& last) {
  state.counters["first_p50_ms"] = percentile(first, 0.50);
  state.counters["first_p99_ms"] = percentile(first, 0.99);
  state.counters["last_p50_ms"] = percentile(last, 0.50);
  state.counters["last_p99_ms"] = percentile(last, 0.99);
}

void CommitToDelivery(benchmark::State& state) {
  Fixture fixture;
  const auto n = static_cast<std::size_t>(state.range(0));
  for (std::size_t i = 0; i < n; ++i)
    fixture.subscribe("SELECT id, v FROM hot WHERE v > ? ORDER BY id", {static_cast<int>(i % 5)}, fixture.hot);
  std::vector<double> first;
  std::vector<double> last;
  int value = 100;
  for (auto _ : state) {
    const auto [to_first, to_last] = fixture.write_and_wait(n, ++value);
    first.push_back(to_first);
    last.push_back(to_last);
  }
  report(state, first, last);
}

void UnrelatedSubscriptions(benchmark::State& state) {
  Fixture fixture;
  const auto n = static_cast<std::size_t>(state.range(0));
  fixture.subscribe("SELECT id, v FROM hot WHERE v > ? ORDER BY id", {0}, fixture.hot);
  for (std::size_t i = 0; i < n; ++i)
    fixture.subscribe("SELECT id, v FROM cold" + std::to_string(i % 8) + " WHERE v > ?", {static_cast<int>(i)},
                      fixture.cold);
  std::vector<double> first;
  std::vector<double> last;
  int value = 100;
  for (auto _ : state) {
    const auto [to_first, to_last] = fixture.write_and_wait(1, ++value);
    first.push_back(to_first);
    last.push_back(to_last);
  }
  report(state, first, last);
}

}  // namespace

BENCHMARK(CommitToDelivery)->Arg(10)->Arg(100)->Arg(1000)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(UnrelatedSubscriptions)->Arg(0)->Arg(100)->Arg(1000)->Arg(10000)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
