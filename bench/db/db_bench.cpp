// Round trips through the application database's pool: a point read, a 1,000-row read as JSON rows, and
// 100 inserts in one transaction. Each reports p50/p99 latency besides Google Benchmark's own figures.
// The Bare* benchmarks run the same reads on a plain connection on the calling thread: the baseline that
// shows what the pool's hand-off to a connection's thread costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "db-core/connect.hpp"
#include "db-execute/execute.hpp"
#include "test-support/temp_dir.hpp"

namespace {

using async::Task;

constexpr int kRows = 10000;

class Latencies {
 public:
  void start() { started_ = std::chrono::steady_clock::now(); }
  void stop() { samples_.push_back(std::chrono::steady_clock::now() - started_); }
  void report(benchmark::State& state) {
    if (samples_.empty()) return;
    std::ranges::sort(samples_);
    const auto at = [&](double q) {
      const auto index = static_cast<std::size_t>(q * static_cast<double>(samples_.size() - 1));
      return std::chrono::duration<double, std::micro>(samples_[index]).count();
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
  }

 private:
  std::chrono::steady_clock::time_point started_;
  std::vector<std::chrono::steady_clock::duration> samples_;
};

// Runs `body(db, state, latencies)` against a file database holding kRows rows in `items`.
template <class Body>
void with_db(benchmark::State& state, Body body) {
  test_support::TempDir dir;
  async::Runtime runtime(async::Runtime::Options{.threads = 2});
  runtime.block_on([&]() -> Task<void> {
    db_core::DbCoreConfig config{.max_connections = 4, .path = dir.path() / "app.db"};
    auto db = *co_await db_core::db_core_connect(config);
    auto conn = *co_await db.acquire();
    co_await conn.run([](db_core::Connection& c) {
      return c.execute(
          "CREATE TABLE items(id INTEGER PRIMARY KEY, title TEXT, body TEXT, score REAL);"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
          "INSERT INTO items SELECT i, 'title ' || i, hex(randomblob(32)), i * 0.5 FROM n;");
    });
    co_await std::move(conn).release();
    Latencies latencies;
    co_await body(db, state, latencies);
    latencies.report(state);
  }());
}

void BM_PointReadThroughPool(benchmark::State& state) {
  with_db(state, [](db_core::Db db, benchmark::State& state, Latencies& latencies) -> Task<void> {
    std::int64_t id = 0;
    for (auto _ : state) {
      latencies.start();
      auto title = co_await db.run([&](db_core::Connection& c) -> std::expected<std::string, db_core::Error> {
        auto stmt = c.prepare_cached("SELECT title FROM items WHERE id = ?");
        if (!stmt) return std::unexpected(stmt.error());
        (void)stmt->bind_int64(1, id % kRows + 1);
        if (auto row = stmt->step(); !row || !*row) return std::unexpected(db_core::Error::row_not_found());
        return stmt->column_text(0);
      });
      latencies.stop();
      benchmark::DoNotOptimize(title);
      ++id;
    }
    state.SetItemsProcessed(state.iterations());
  });
}
BENCHMARK(BM_PointReadThroughPool)->UseRealTime();

// Runs `body(conn, state, latencies)` on a plain connection to the same kind of file as with_db.
template <class Body>
void with_bare_connection(benchmark::State& state, Body body) {
  test_support::TempDir dir;
  auto conn = *db_core::Connection::open({.path = dir.path() / "app.db"});
  (void)conn.execute(
      "CREATE TABLE items(id INTEGER PRIMARY KEY, title TEXT, body TEXT, score REAL);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
      "INSERT INTO items SELECT i, 'title ' || i, hex(randomblob(32)), i * 0.5 FROM n;");
  Latencies latencies;
  body(conn, state, latencies);
  latencies.report(state);
}

void BM_BarePointRead(benchmark::State& state) {
  with_bare_connection(state, [](db_core::Connection& c, benchmark::State& state, Latencies& latencies) {
    std::int64_t id = 0;
    for (auto _ : state) {
      latencies.start();
      auto stmt = c.prepare_cached("SELECT title FROM items WHERE id = ?");
      (void)stmt->bind_int64(1, id % kRows + 1);
      (void)stmt->step();
      auto title = stmt->column_text(0);
      latencies.stop();
      benchmark::DoNotOptimize(title);
      ++id;
    }
    state.SetItemsProcessed(state.iterations());
  });
}
BENCHMARK(BM_BarePointRead)->UseRealTime();

void BM_PointReadAsJson(benchmark::State& state) {
  with_db(state, [](db_core::Db db, benchmark::State& state, Latencies& latencies) -> Task<void> {
    std::int64_t id = 0;
    for (auto _ : state) {
      db_execute::Params params{id % kRows + 1};
      latencies.start();
      auto rows = co_await db_execute::execute_statement(db, "SELECT * FROM items WHERE id = ?", params);
      latencies.stop();
      benchmark::DoNotOptimize(rows);
      ++id;
    }
    state.SetItemsProcessed(state.iterations());
  });
}
BENCHMARK(BM_PointReadAsJson)->UseRealTime();

void BM_Read1000RowsAsJson(benchmark::State& state) {
  with_db(state, [](db_core::Db db, benchmark::State& state, Latencies& latencies) -> Task<void> {
    for (auto _ : state) {
      latencies.start();
      auto rows = co_await db_execute::execute_statement(db, "SELECT * FROM items WHERE id <= 1000", {});
      latencies.stop();
      benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
  });
}
BENCHMARK(BM_Read1000RowsAsJson)->UseRealTime();

void BM_BareRead1000RowsAsJson(benchmark::State& state) {
  with_bare_connection(state, [](db_core::Connection& c, benchmark::State& state, Latencies& latencies) {
    for (auto _ : state) {
      latencies.start();
      auto rows = db_execute::run_sql(c, "SELECT * FROM items WHERE id <= 1000", {}, db_execute::RowShape::object);
      latencies.stop();
      benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
  });
}
BENCHMARK(BM_BareRead1000RowsAsJson)->UseRealTime();

void BM_Insert100InOneTransaction(benchmark::State& state) {
  with_db(state, [](db_core::Db db, benchmark::State& state, Latencies& latencies) -> Task<void> {
    for (auto _ : state) {
      latencies.start();
      auto conn = co_await db.acquire();
      auto tx = co_await conn->begin("BEGIN IMMEDIATE");
      auto inserted = co_await tx->run([](db_core::Connection& c) -> std::expected<void, db_core::Error> {
        for (int i = 0; i < 100; ++i) {
          auto stmt = c.prepare_cached("INSERT INTO items(title, body, score) VALUES (?, ?, ?)");
          if (!stmt) return std::unexpected(stmt.error());
          (void)stmt->bind_text(1, "new title");
          (void)stmt->bind_text(2, "a body of some length for the benchmark");
          (void)stmt->bind_double(3, i * 0.25);
          if (auto done = stmt->run(); !done) return done;
        }
        return {};
      });
      auto committed = co_await tx->commit();
      latencies.stop();
      if (!inserted || !committed) state.SkipWithError("insert failed");
    }
    state.SetItemsProcessed(state.iterations() * 100);
  });
}
BENCHMARK(BM_Insert100InOneTransaction)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
