// The db plugin through the headless bridge: execute round trips (a point read and a 1,000-row read;
// the point read also from a note window, bound to one session, whose calls make and drop its
// session's views),
// execute_transaction of 100 inserts, and start-up from plugin set-up to phase `ready` on an empty file
// and on a migrated file holding 10,000 sessions. Latency percentiles are reported as counters.
// The InProcess* benchmarks run the same statements in-process (execute_statement on the same pool, rows
// as JSON values): the baseline that shows what the bridge adds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fixture.hpp"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

void add_sessions(db_core::Connection& conn, int count) {
  (void)conn.execute("BEGIN");
  auto insert = conn.prepare("INSERT INTO sessions (id, workspace_id, title) VALUES (?1, 'w', ?2)");
  for (int i = 0; i < count; ++i) {
    insert->reset();
    (void)insert->bind_text(1, "session-" + std::to_string(i));
    (void)insert->bind_text(2, "Meeting " + std::to_string(i));
    (void)insert->run();
  }
  (void)conn.execute("COMMIT");
}

// Windows labelled note-<id> are bound to session <id>.
std::optional<std::string> note_session(std::string_view label) {
  if (!label.starts_with("note-")) return std::nullopt;
  return std::string(label.substr(5));
}

struct Served {
  db_plugin::testing::Database database;
  db_plugin::testing::PluginApp app{database, std::nullopt, note_session};
  db_plugin::testing::BridgeClient client;
  explicit Served(int sessions, const std::string& window = "") : client(window.empty() ? app.connect() : app.connect_window(window)) {
    client.call("plugin:db|wait_until_ready");
    auto fill = [sessions](db_core::Connection& c) -> std::expected<void, db_core::Error> {
      add_sessions(c, sessions);
      return {};
    };
    (void)database.run(database.db->run(fill));
  }
};

void report_latency(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.SetItemsProcessed(static_cast<std::int64_t>(micros.size()));
}

void timed_calls(benchmark::State& state, Served& served, const std::function<json(std::size_t)>& make) {
  std::vector<double> micros;
  std::size_t n = 0;
  for (auto _ : state) {
    const auto request = make(n);
    const auto start = Clock::now();
    auto answer = served.client.call(request[0].get<std::string>(), request[1]);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (answer["type"] != "resolve") state.SkipWithError(answer.dump().c_str());
    ++n;
  }
  report_latency(state, micros);
}

void BM_ExecutePointRead(benchmark::State& state) {
  Served served(10000);
  timed_calls(state, served, [](std::size_t n) {
    return json::array({"plugin:db|execute", {{"sql", "SELECT id, title FROM sessions WHERE id = ?"},
                                              {"params", {"session-" + std::to_string(n % 10000)}}}});
  });
}
BENCHMARK(BM_ExecutePointRead)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_NoteWindowPointRead(benchmark::State& state) {
  Served served(10000, "note-session-7");
  timed_calls(state, served, [](std::size_t) {
    return json::array({"plugin:db|execute", {{"sql", "SELECT id, title FROM sessions WHERE id = ?"}, {"params", {"session-7"}}}});
  });
}
BENCHMARK(BM_NoteWindowPointRead)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ExecuteThousandRows(benchmark::State& state) {
  Served served(10000);
  timed_calls(state, served, [](std::size_t) {
    return json::array({"plugin:db|execute", {{"sql", "SELECT id, workspace_id, title FROM sessions LIMIT 1000"},
                                              {"params", json::array()}}});
  });
}
BENCHMARK(BM_ExecuteThousandRows)->Unit(benchmark::kMicrosecond)->UseRealTime();

void in_process_calls(benchmark::State& state, Served& served, const std::function<json(std::size_t)>& make) {
  std::vector<double> micros;
  std::size_t n = 0;
  for (auto _ : state) {
    const auto request = make(n);
    const auto sql = request[0].get<std::string>();
    const auto params = request[1].get<db_execute::Params>();
    const auto start = Clock::now();
    auto rows = served.database.run(db_execute::execute_statement(*served.database.db, sql, params));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!rows) state.SkipWithError(rows.error().to_string().c_str());
    benchmark::DoNotOptimize(rows);
    ++n;
  }
  report_latency(state, micros);
}

void BM_InProcessPointRead(benchmark::State& state) {
  Served served(10000);
  in_process_calls(state, served, [](std::size_t n) {
    return json::array({"SELECT id, title FROM sessions WHERE id = ?", {"session-" + std::to_string(n % 10000)}});
  });
}
BENCHMARK(BM_InProcessPointRead)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_InProcessThousandRows(benchmark::State& state) {
  Served served(10000);
  in_process_calls(state, served, [](std::size_t) {
    return json::array({"SELECT id, workspace_id, title FROM sessions LIMIT 1000", json::array()});
  });
}
BENCHMARK(BM_InProcessThousandRows)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TransactionOfHundredInserts(benchmark::State& state) {
  Served served(0);
  timed_calls(state, served, [](std::size_t n) {
    json statements = json::array();
    for (int i = 0; i < 100; ++i) {
      const auto id = std::to_string(n) + "-" + std::to_string(i);
      statements.push_back({{"sql", "INSERT INTO tags (id, name) VALUES (?, ?)"}, {"params", {id, id}},
                            {"expectedRowsAffected", 1}});
    }
    return json::array({"plugin:db|execute_transaction", {{"statements", statements}}});
  });
}
BENCHMARK(BM_TransactionOfHundredInserts)->Unit(benchmark::kMillisecond)->UseRealTime();

// From set-up to `ready`. `sessions` < 0: a fresh, empty file (every migration runs); otherwise a file
// already migrated, holding that many sessions.
void BM_StartupToReady(benchmark::State& state) {
  const int sessions = static_cast<int>(state.range(0));
  std::optional<db_plugin::testing::Database> prepared;
  if (sessions >= 0) {
    prepared.emplace();
    auto runtime = std::make_shared<db_plugin::DbRuntime>(*prepared->db);
    (void)prepared->run(db_plugin::db_runtime_ready(runtime));
    auto fill = [sessions](db_core::Connection& c) -> std::expected<void, db_core::Error> {
      add_sessions(c, sessions);
      return {};
    };
    (void)prepared->run(prepared->db->run(fill));
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<db_plugin::testing::Database> fresh;
    if (!prepared) fresh.emplace();
    auto& database = prepared ? *prepared : *fresh;
    state.ResumeTiming();
    db_plugin::testing::PluginApp app(database);
    auto ready = database.run(app.runtime()->startup().wait_for_startup_result());
    if (!ready) state.SkipWithError(ready.error().to_string().c_str());
    state.PauseTiming();
    app.app.reset();
    fresh.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartupToReady)->Arg(-1)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
