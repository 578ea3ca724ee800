// Two devices of one account in token mode, in one process, over the relay on loopback with its change
// routes (real clock): each configured by configure_rezavoviv_token (no workspace projection, as the
// front end passes the relay's token set-up record), each running the cloud-sync runtime with its
// witness watcher. An edit of a session's title on A until B's database shows it, p50 / p99 over 100
// edits; nothing asks for a sync: A's cycle comes from the runtime's change follow-up, B's from its
// witness watcher or its own follow-up.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <async/clock.hpp>
#include <async/runtime.hpp>
#include <e2ee/keys.hpp>

#include "token_device.hpp"
#include "test-support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls B every 5 ms until the session's title is `title`; false after `limit`.
async::Task<bool> wait_for_title(const db_core::Db& db, std::string title, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (co_await read_text(db, "SELECT title FROM sessions WHERE id = 's-bench'") != title) {
    if (Clock::now() > until) co_return false;
    co_await async::sleep(5ms);
  }
  co_return true;
}

void BM_TokenEditOnAVisibleOnB(benchmark::State& state) {
  LoopbackRelay relay;
  serve_changes(relay);
  test_support::TempDir dir;
  const auto key_text = e2ee::e2ee_key_text(e2ee::e2ee_random_key()->bytes()).reveal_copy();
  async::Runtime runtime{async::Runtime::Options{.threads = 4, .blocking_threads = 8}};
  std::vector<double> seconds;
  std::string failure;
  for (auto _ : state) {
    runtime.block_on([&]() -> async::Task<void> {
      auto a = co_await open_token_device(runtime, dir.path() / "a.db", relay.account.id, key_text);
      auto b = co_await open_token_device(runtime, dir.path() / "b.db", relay.account.id, key_text);
      co_await execute(*a.db, "INSERT INTO sessions (id, workspace_id, title) VALUES ('s-bench', '', 'edit-0')");
      if (auto answer = co_await configure_token(a, token_inputs(relay, false)); answer != "configured") {
        failure = "A: " + answer;
      } else if (answer = co_await configure_token(b, token_inputs(relay, false)); answer != "configured") {
        failure = "B: " + answer;
      } else if (!co_await wait_for_title(*b.db, "edit-0", 60s)) {
        failure = "B never received the session";
      } else {
        for (int edit = 1; edit <= 100; ++edit) {
          const auto title = "edit-" + std::to_string(edit);
          const auto start = Clock::now();
          co_await execute(*a.db, "UPDATE sessions SET title = '" + title + "' WHERE id = 's-bench'");
          if (!co_await wait_for_title(*b.db, title, 60s)) {
            failure = "B never received " + title;
            break;
          }
          seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
      }
      co_await a.close();
      co_await b.close();
    }());
  }
  if (!failure.empty() || seconds.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  std::ranges::sort(seconds);
  state.counters["edits"] = static_cast<double>(seconds.size());
  state.counters["min_s"] = seconds.front();
  state.counters["p50_s"] = seconds[seconds.size() / 2];
  state.counters["p99_s"] = seconds[seconds.size() * 99 / 100];
  state.counters["max_s"] = seconds.back();
  state.counters["under_0_5_s"] = static_cast<double>(std::ranges::count_if(seconds, [](double s) { return s < 0.5; }));
}
BENCHMARK(BM_TokenEditOnAVisibleOnB)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
