// The full-resync recovery of a token-mode device holding a 10,000-record replica, in process, over the
// relay on loopback with its change routes (real clock). A device of 1,000 organizations (ten sealed
// fields each: 10,000 records) is configured by configure_rezavoviv_token without a workspace
// projection and sends everything; it is then configured again with a projection of its personal
// workspace, so the write filter is not current and the full resync starts, run by the runtime's own
// recovery task (recovery_runner_of). Timed: that configuration, then the recovery from its end until
// the stored recovery state is gone; each phase's share is taken from the stored phase, read every
// 10 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <async/clock.hpp>
#include <async/runtime.hpp>
#include <base/log.hpp>
#include <e2ee/keys.hpp>

#include "token_device.hpp"
#include "test-support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kPhases[] = {"need_first_logout",    "need_barrier_insert",  "need_barrier_confirm",
                                   "need_clean_receive",   "need_witness_repair",  "need_barrier_cleanup",
                                   "need_transport_resume"};

// Read on a connection of its own, outside the device's pool: the reads every 10 ms hold none of the
// connections the recovery uses.
std::string read_on(db_core::Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return "(error)";
  auto row = stmt->step();
  if (!row) return "(error)";
  return *row ? stmt->column_text(0) : std::string();
}

std::string stored_phase(db_core::Connection& conn) {
  return read_on(conn, "SELECT json_extract(value_json, '$.phase') FROM sync_state "
                       "WHERE id = 'rezavoviv_full_resync_recovery_v1'");
}

// Sends until the outbox is empty (at most `limit`).
async::Task<bool> send_everything(TokenDevice& device, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    (void)co_await device.runtime->rezavoviv()->sync_now();
    if (co_await read_text(*device.db, "SELECT count(*) FROM rezavoviv_changes") == "0") co_return true;
    co_await async::sleep(100ms);
  }
  co_return false;
}

void BM_TokenFullResyncOfTenThousandRecords(benchmark::State& state) {
  LoopbackRelay relay;
  serve_changes(relay);
  const auto key_text = e2ee::e2ee_key_text(e2ee::e2ee_random_key()->bytes()).reveal_copy();
  async::Runtime runtime{async::Runtime::Options{.threads = 4, .blocking_threads = 8}};
  std::string failure;
  std::map<std::string, double> phase_seconds;
  double configure_s = 0, recovery_s = 0, setup_s = 0;
  std::string records, organizations;
  std::vector<std::string> notes;
  for (auto _ : state) {
    state.PauseTiming();
    test_support::TempDir dir;
    auto device = runtime.block_on(open_token_device(runtime, dir.path() / "a.db", relay.account.id, key_text));
    runtime.block_on([&]() -> async::Task<void> {
      std::string sql = "BEGIN;";
      for (int i = 0; i < 1000; ++i)
        sql += "INSERT INTO organizations (id, workspace_id, name) VALUES ('org-" + std::to_string(i) +
               "', '', 'organization " + std::to_string(i) + "');";
      co_await execute(*device.db, sql + "COMMIT;");
      const auto start = Clock::now();
      if (auto answer = co_await configure_token(device, token_inputs(relay, false)); answer != "configured")
        failure = "first configuration: " + answer;
      else if (!co_await send_everything(device, 600s))
        failure = "the outbox was not sent";
      setup_s = std::chrono::duration<double>(Clock::now() - start).count();
      records = co_await read_text(*device.db, "SELECT count(*) FROM e2ee_records");
    }());
    state.ResumeTiming();
    if (!failure.empty()) break;

    auto log = std::make_shared<base::log::CapturingSubscriber>();
    auto previous = base::log::set_subscriber(log);
    auto reader = std::move(*db_core::Connection::open({.path = dir.path() / "a.db"}));
    runtime.block_on([&]() -> async::Task<void> {
      const auto start = Clock::now();
      if (auto answer = co_await configure_token(device, token_inputs(relay, true)); answer != "configured") {
        failure = "configuration with a projection: " + answer;
        co_return;
      }
      const auto configured = Clock::now();
      configure_s = std::chrono::duration<double>(configured - start).count();
      std::string phase = stored_phase(reader);
      if (phase.empty()) {
        failure = "no full resync was started";
        co_return;
      }
      auto since = configured;
      const auto until = configured + 1800s;
      for (;;) {
        co_await async::sleep(10ms);
        const auto now_phase = stored_phase(reader);
        const auto now = Clock::now();
        if (now_phase != phase) {
          phase_seconds[phase] += std::chrono::duration<double>(now - since).count();
          std::fprintf(stderr, "%8.2f s: %s ended, %.2f s in it\n", std::chrono::duration<double>(now - configured).count(),
                       phase.c_str(), std::chrono::duration<double>(now - since).count());
          phase = now_phase;
          since = now;
        }
        if (phase.empty()) break;
        if (now > until) {
          failure = "the recovery did not end (phase " + phase + ")";
          break;
        }
      }
      recovery_s = std::chrono::duration<double>(Clock::now() - configured).count();
      organizations = read_on(reader, "SELECT count(*) FROM organizations");
    }());
    base::log::set_subscriber(previous);
    for (const auto& event : log->events()) {
      if (event.level < base::log::Level::warn && event.name.find("finished encrypted witness repair") == std::string::npos)
        continue;
      std::string line = event.name;
      for (const auto& field : event.fields) line += " " + field.name + "=" + base::log::format_value(field.value);
      notes.push_back(line);
    }
    runtime.block_on(device.close());
  }
  for (const auto& note : notes) std::fprintf(stderr, "%s\n", note.c_str());
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  std::fprintf(stderr, "setup (first configuration and send): %.2f s; records %s; organizations after %s\n", setup_s,
               records.c_str(), organizations.c_str());
  state.counters["configure_s"] = configure_s;
  state.counters["recovery_s"] = recovery_s;
  for (const auto* phase : kPhases) {
    const double s = phase_seconds.count(phase) ? phase_seconds[phase] : 0.0;
    std::fprintf(stderr, "%-22s %8.2f s  %5.1f %%\n", phase, s, recovery_s > 0 ? 100.0 * s / recovery_s : 0.0);
  }
  if (organizations != "1000") state.SkipWithError(("organizations after the resync: " + organizations).c_str());
}
BENCHMARK(BM_TokenFullResyncOfTenThousandRecords)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
