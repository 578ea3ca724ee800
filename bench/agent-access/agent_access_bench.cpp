// list_meetings' read over 10,000 sessions of a migrated app.db, through the pool as the command runs
// it: a search that matches about one title in ten, one that matches a single id, and the plain newest
// page. Each iteration is one whole read; p50 and p99 of the iterations are reported as counters
// (goal: p99 under 20 ms for a search).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "agent-access/reads.hpp"
#include "async/runtime.hpp"
#include "db-app/runner.hpp"
#include "db-core/connect.hpp"
#include "test-support/temp_dir.hpp"

namespace {

constexpr int kSessions = 10000;

struct Library {
  test_support::TempDir dir;
  async::Runtime runtime{async::Runtime::Options{.threads = 2}};
  std::optional<db_core::Db> db;

  Library() {
    const auto path = dir.path() / "app.db";
    auto conn = std::move(*db_core::Connection::open({.path = path}));
    (void)db_app::run_app_migrations(conn, false, nullptr);
    (void)conn.execute("BEGIN");
    auto insert = conn.prepare(
        "INSERT INTO sessions (id, title, created_at, updated_at, started_at, series_id) VALUES (?1, ?2, ?3, ?3, ?4, ?5)");
    const char* titles[] = {"Weekly sync", "Customer call", "Design review", "1:1", "Interview",
                            "Standup",     "Retro",         "Board update",  "Roadmap", "Sprint planning"};
    for (int i = 0; i < kSessions; ++i) {
      char created[32];
      std::snprintf(created, sizeof created, "2025-%02d-%02dT%02d:%02d:00.000Z", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
      insert->reset();
      (void)insert->bind_text(1, "session-" + std::to_string(i));
      (void)insert->bind_text(2, std::string(titles[i % 10]) + " #" + std::to_string(i));
      (void)insert->bind_text(3, created);
      (void)insert->bind_text(4, i % 3 ? created : "");
      (void)insert->bind_text(5, i % 7 ? "" : "series-" + std::to_string(i % 70));
      (void)insert->run();
    }
    (void)conn.execute("COMMIT");
    auto opened = runtime.block_on(db_core::db_core_connect({.max_connections = 4, .path = path}));
    db.emplace(std::move(*opened));
  }
  ~Library() {
    runtime.block_on(db->close());
    runtime.shutdown();
  }
};

Library& library() {
  static Library shared;
  return shared;
}

void report_percentiles(benchmark::State& state, std::vector<double>& millis) {
  std::sort(millis.begin(), millis.end());
  auto at = [&](double q) { return millis[std::min(millis.size() - 1, static_cast<std::size_t>(q * millis.size()))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = millis.back();
}

void list_meetings(benchmark::State& state, agent_access::ListMeetingsInput input) {
  auto& lib = library();
  std::vector<double> millis;
  std::size_t returned = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto page = lib.runtime.block_on(agent_access::agent_list_meetings(*lib.db, input));
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!page) state.SkipWithError(page.error().to_string().c_str());
    else returned = page->meetings.size();
  }
  state.counters["returned"] = static_cast<double>(returned);
  report_percentiles(state, millis);
}

BENCHMARK_CAPTURE(list_meetings, query_planning, agent_access::ListMeetingsInput{.query = " Planning "})
    ->Unit(benchmark::kMillisecond)->Iterations(500);
BENCHMARK_CAPTURE(list_meetings, query_one_id, agent_access::ListMeetingsInput{.query = "session-9999"})
    ->Unit(benchmark::kMillisecond)->Iterations(500);
BENCHMARK_CAPTURE(list_meetings, query_deep_page,
                  agent_access::ListMeetingsInput{.query = "planning", .limit = 200, .offset = 800})
    ->Unit(benchmark::kMillisecond)->Iterations(500);
BENCHMARK_CAPTURE(list_meetings, newest_page, agent_access::ListMeetingsInput{})
    ->Unit(benchmark::kMillisecond)->Iterations(500);

}  // namespace

BENCHMARK_MAIN();
