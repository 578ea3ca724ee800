#include "rezavoviv-runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "async/clock.hpp"
#include "async/testing.hpp"
#include "fakes.hpp"

namespace rezavoviv_runtime {
namespace {

using namespace std::chrono_literals;
using testing::CountingHooks;
using testing::in_sync_result;

// The extension's side, scripted: connects as told, has nothing to send, receives what the script says
// after waiting on `hold` when set (a stuck receive ignores even the runtime's interrupts), and counts
// what the runtime asked of it.
class FakeNetwork final : public RezavovivNetwork {
 public:
  bool extension_loaded() const override { return true; }
  async::Task<RuntimeResult<void>> connect(const RezavovivRuntimeConfig&) override {
    ++connects;
    if (connect_error) co_return std::unexpected(RezavovivRuntimeError(*connect_error));
    co_return RuntimeResult<void>{};
  }
  async::Task<SyncResult<bool>> has_outbound_work() override { co_return false; }
  async::Task<SyncResult<NetworkResult>> send_changes(std::function<bool()>) override { co_return NetworkResult{}; }
  async::Task<SyncResult<NetworkResult>> receive_changes() override {
    ++cycles;
    if (hold) co_await hold->notified();
    if (script.empty()) co_return in_sync_result();
    auto next = std::move(script.front());
    script.pop_front();
    co_return next;
  }
  async::Task<ReleaseSteps> release(bool cleanup) override {
    ++releases;
    released_initialized = cleanup;
    co_return release_steps;
  }
  async::Task<RuntimeResult<void>> logout() override {
    ++logouts;
    if (logout_error) co_return std::unexpected(RezavovivRuntimeError(*logout_error));
    co_return RuntimeResult<void>{};
  }
  async::Task<SyncResult<std::optional<bool>>> probe_unsent_changes() override {
    ++probes;
    co_return probe_answer;
  }
  bool interrupt_running() override {
    ++interrupts;
    if (hold && release_on_interrupt) hold->notify_one();
    return true;
  }

  std::optional<rezavoviv::RezavovivError> connect_error;
  std::optional<rezavoviv::RezavovivError> logout_error;
  ReleaseSteps release_steps;
  std::deque<SyncResult<NetworkResult>> script;  // the receive answers
  async::Notify* hold = nullptr;
  bool release_on_interrupt = false;
  std::optional<bool> probe_answer = true;  // none: no idle sync connection
  int connects = 0, cycles = 0, releases = 0, probes = 0, interrupts = 0, logouts = 0;
  bool released_initialized = false;
};

RezavovivRuntimeConfig config_of(std::uint64_t interval_ms = 30000) {
  RezavovivRuntimeConfig config;
  config.connection_string = "  http://relay/db  ";
  config.sync_interval_ms = interval_ms;
  return config;
}

struct Fixture {
  std::shared_ptr<FakeNetwork> network = std::make_shared<FakeNetwork>();
  std::shared_ptr<RezavovivRuntime> runtime =
      RezavovivRuntime::create({.network = network, .changes = std::nullopt, .draw = [] { return 0.0; }});
  RezavovivRuntimeState snapshot() { return testing::observe(runtime->state()).state; }
  bool has_task() { return testing::observe(runtime->state()).has_task; }
};

TEST(Runtime, LifecycleStatesAcrossStartStopAndSuspend) {
  Fixture f;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto refused = co_await f.runtime->start();
    EXPECT_EQ(refused.error().to_string(), "rezavoviv runtime is not configured");
    EXPECT_EQ(f.runtime->set_configuration(config_of(0)).error().to_string(),
              "rezavoviv sync interval must be greater than 0");
    EXPECT_TRUE(f.runtime->set_configuration(config_of()));
    EXPECT_EQ(f.snapshot().config->connection_string, "http://relay/db");

    EXPECT_TRUE(co_await f.runtime->start());
    co_await async::sleep(1s);
    EXPECT_EQ(f.network->cycles, 1) << "the first pass at once";
    EXPECT_TRUE(co_await f.runtime->start()) << "already running";
    EXPECT_EQ(f.network->connects, 1);
    EXPECT_EQ(f.runtime->set_configuration(config_of()).error().to_string(),
              "rezavoviv runtime is active; stop it first or use rezavoviv_reconfigure");
    auto status = co_await f.runtime->runtime_status();
    EXPECT_TRUE(status->running && status->network_initialized && status->configured);
    EXPECT_EQ(status->has_unsent_changes, std::optional<bool>(true)) << "asked of an idle connection";

    EXPECT_TRUE(co_await f.runtime->stop());
    auto stopped = f.snapshot();
    EXPECT_FALSE(stopped.running || stopped.network_initialized || f.has_task());
    EXPECT_TRUE(stopped.config.has_value()) << "a stop keeps the configuration";
    EXPECT_TRUE(f.network->released_initialized);
    EXPECT_TRUE(stopped.last_sync_at_ms.has_value());

    EXPECT_TRUE(co_await f.runtime->start()) << "a start after a stop needs no configuration";
    co_await async::sleep(1s);
    db_core::rezavoviv_ops::rezavoviv_runtime_nudge(f.runtime->members());
    co_await async::sleep(1s);
    EXPECT_EQ(f.network->cycles, 3);
    auto manual = co_await f.runtime->sync_now();
    EXPECT_TRUE(manual && manual->receive);
    EXPECT_EQ(f.snapshot().activity_log.size(), 1u) << "the manual pass is logged";

    EXPECT_TRUE(co_await f.runtime->suspend());
    auto suspended = f.snapshot();
    EXPECT_FALSE(suspended.config || suspended.last_sync || suspended.last_sync_at_ms || suspended.running);
    EXPECT_EQ(suspended.activity_log.size(), 1u) << "a suspension keeps the activity log";
    EXPECT_EQ((co_await f.runtime->start()).error().to_string(), "rezavoviv runtime is not configured");
    EXPECT_EQ((co_await f.runtime->sync_now()).error().to_string(), "rezavoviv runtime is not configured");
    db_core::rezavoviv_ops::rezavoviv_runtime_nudge(f.runtime->members());  // not running: wakes nothing
    co_await async::sleep(1s);
    EXPECT_EQ(f.network->cycles, 4);
  }());
}

TEST(Runtime, AFailedConnectLeavesItStoppedWithTheErrorAndTheConfiguration) {
  Fixture f;
  f.network->connect_error = rezavoviv::RezavovivError(db_core::Error::database(10004, "unauthorized"));
  async::testing::run_paused([&]() -> async::Task<void> {
    EXPECT_TRUE(f.runtime->set_configuration(config_of()));
    auto started = co_await f.runtime->start();
    EXPECT_FALSE(started);
    if (started) co_return;
    EXPECT_EQ(started.error().kind(), RezavovivRuntimeError::Kind::sync);
    auto state = f.snapshot();
    EXPECT_FALSE(state.running || state.network_initialized);
    EXPECT_TRUE(state.config.has_value());
    EXPECT_EQ((co_await f.runtime->sync_now()).error().to_string(), "rezavoviv runtime is not started");
  }());
}

TEST(Runtime, LocalOnlyModeStartsNothingAndSyncsNothing) {
  auto runtime = RezavovivRuntime::create({});
  async::testing::run_paused([&]() -> async::Task<void> {
    EXPECT_TRUE(runtime->set_configuration(config_of())) << "a configuration is still stored";
    EXPECT_TRUE(co_await runtime->start());
    auto result = co_await runtime->sync_now();
    EXPECT_TRUE(result && !result->send && !result->receive);
    auto status = co_await runtime->runtime_status();
    EXPECT_FALSE(status->rezavoviv_enabled || status->running || status->extension_loaded);
    EXPECT_TRUE(status->configured);
    EXPECT_FALSE(status->has_unsent_changes.has_value());
    EXPECT_TRUE(co_await runtime->stop());
    EXPECT_TRUE(co_await runtime->suspend());
  }());
}

TEST(Runtime, StatusNeverWaitsForALockAndReportsWhatItKnows) {
  Fixture f;
  async::Notify gate;
  async::testing::run_paused([&]() -> async::Task<void> {
    EXPECT_TRUE(f.runtime->set_configuration(config_of()));
    EXPECT_TRUE(co_await f.runtime->start());
    co_await async::sleep(1s);
    with_state(f.runtime->state(), [](RezavovivRuntimeState& s) { s.has_unsent_changes = false; });
    f.network->hold = &gate;
    db_core::rezavoviv_ops::rezavoviv_runtime_nudge(f.runtime->members());
    co_await async::sleep(10ms);  // the background pass holds the sync lock
    auto during_pass = co_await f.runtime->runtime_status();
    EXPECT_EQ(during_pass->has_unsent_changes, std::optional<bool>(false)) << "the stored value";
    f.network->hold = nullptr;
    gate.notify_one();
    co_await async::sleep(10ms);

    auto hooks = std::make_shared<CountingHooks>();
    f.runtime->hooks().set(hooks);
    hooks->defer = true;
    auto paused = co_await f.runtime->runtime_status();
    EXPECT_TRUE(paused->activity_paused);
    EXPECT_FALSE(paused->has_unsent_changes.has_value());
    hooks->defer = false;

    // A manual pass holds the operation lock: no value.
    f.network->hold = &gate;
    auto manual = async::spawn(f.runtime->sync_now());
    co_await async::sleep(10ms);
    auto busy = co_await f.runtime->runtime_status();
    EXPECT_FALSE(busy->has_unsent_changes.has_value());
    f.network->hold = nullptr;
    gate.notify_one();
    (void)co_await manual.join();
    EXPECT_EQ(f.network->probes, 0);
    co_await f.runtime->stop();
  }());
}

TEST(Runtime, ARefusalMetBySyncNowHaltsTheLoopAndATransientFailureKeepsIt) {
  struct Case {
    const char* error;
    bool halts;
  };
  for (const Case c : {Case{"E2EE freshness witness rollback was detected", true},
                       Case{"error sending request for url (http://relay)", false}}) {
    SCOPED_TRACE(c.error);
    Fixture f;
    async::testing::run_paused([&]() -> async::Task<void> {
      EXPECT_TRUE(f.runtime->set_configuration(config_of()));
      EXPECT_TRUE(co_await f.runtime->start());
      co_await async::sleep(1s);
      f.network->script.push_back(std::unexpected(rezavoviv::RezavovivError(storage::IoError{c.error, {}})));
      EXPECT_FALSE(co_await f.runtime->sync_now());
      EXPECT_EQ(f.snapshot().running, !c.halts);
      EXPECT_EQ(f.has_task(), !c.halts);

      // The loop's next pass finds nothing wrong: a halted loop makes none, so the error stays.
      db_core::rezavoviv_ops::rezavoviv_runtime_nudge(f.runtime->members());
      co_await async::sleep(1s);
      EXPECT_EQ(f.network->cycles, c.halts ? 2 : 3);
      EXPECT_EQ(f.snapshot().last_error.has_value(), c.halts);

      // Sync now still runs on the network kept up, and a start brings the loop back.
      EXPECT_TRUE(co_await f.runtime->sync_now());
      EXPECT_FALSE(f.snapshot().last_error.has_value());
      EXPECT_TRUE(co_await f.runtime->start());
      EXPECT_TRUE(f.snapshot().running);
      co_await f.runtime->stop();
    }());
  }
}

TEST(Runtime, AStopPreemptsAManualPassWhoseInterruptIsNoFailure) {
  Fixture f;
  async::Notify gate;
  async::testing::run_paused([&]() -> async::Task<void> {
    EXPECT_TRUE(f.runtime->set_configuration(config_of()));
    EXPECT_TRUE(co_await f.runtime->start());
    co_await async::sleep(1s);
    f.network->hold = &gate;
    f.network->release_on_interrupt = true;
    f.network->script.push_back(std::unexpected(rezavoviv::RezavovivError(db_core::Error::database(9, "interrupted"))));
    auto manual = async::spawn(f.runtime->sync_now());
    co_await async::sleep(10ms);
    auto hooks = std::make_shared<CountingHooks>();
    f.runtime->hooks().set(hooks);
    EXPECT_TRUE(co_await f.runtime->stop());
    auto answered = co_await manual.join();
    EXPECT_TRUE(answered && *answered);
    if (answered && *answered) {
      EXPECT_FALSE((*answered)->send || (*answered)->receive);
    }
    EXPECT_GE(hooks->cancels, 1);
    auto state = f.snapshot();
    EXPECT_EQ(state.consecutive_failures, 0u);
    EXPECT_TRUE(state.activity_log.empty());
  }());
}

TEST(Runtime, AStopDuringAStuckPassReturnsWithinItsLimitAndTearsDown) {
  Fixture f;
  async::Notify never;
  async::testing::run_paused([&]() -> async::Task<void> {
    f.network->hold = &never;  // ignores cancel requests and interrupts
    EXPECT_TRUE(f.runtime->set_configuration(config_of()));
    EXPECT_TRUE(co_await f.runtime->start());
    co_await async::sleep(1s);
    const auto before = async::Clock::global().now();
    EXPECT_TRUE(co_await f.runtime->stop());
    const auto waited = async::Clock::global().now() - before;
    EXPECT_GE(waited, kStopLimit);
    EXPECT_LT(waited, kStopLimit + 1s);
    EXPECT_EQ(f.network->releases, 1);
    EXPECT_GT(f.network->interrupts, 100) << "interrupted every 25 ms while it waited";
    EXPECT_FALSE(f.snapshot().running);
    f.network->hold = nullptr;
    EXPECT_TRUE(co_await f.runtime->start()) << "a new loop once the stuck one is gone";
  }());
}

}  // namespace
}  // namespace rezavoviv_runtime

namespace rezavoviv_runtime {
namespace {

TEST(Runtime, LogoutGuardsUnsentChangesThenForgetsTheAccountOrKeepsAFailedLogout) {
  struct Case {
    std::string name;
    bool started = true;
    std::optional<bool> probe = false;
    bool discard = false;
    bool logout_fails = false;
    bool cleanup_fails = false;
    std::string result;
    bool running_after = false;
    bool config_after = false;
    int logouts = 0;
    int probes = 0;
  };
  const std::vector<Case> cases{
      {.name = "unsent changes", .probe = true, .result = "rezavoviv has unsent local changes; sync first or explicitly discard them",
       .running_after = true, .config_after = true, .probes = 1},
      {.name = "no idle connection", .probe = std::nullopt, .result = "rezavoviv local status is busy; try again",
       .running_after = true, .config_after = true, .probes = 1},
      {.name = "unsent changes discarded", .probe = true, .discard = true, .result = "ok", .logouts = 1},
      {.name = "nothing unsent", .result = "ok", .logouts = 1, .probes = 1},
      {.name = "never started, cleanup fails", .started = false, .cleanup_fails = true, .result = "ok"},
      {.name = "logout statement fails", .logout_fails = true, .cleanup_fails = true, .result = "db_core error: error returned from database: (code: 10004) unauthorized",
       .config_after = true, .logouts = 1, .probes = 1},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.network->probe_answer = c.probe;
    if (c.logout_fails) f.network->logout_error = rezavoviv::RezavovivError(db_core::Error::database(10004, "unauthorized"));
    if (c.cleanup_fails)
      f.network->release_steps.cleanup.emplace(rezavoviv::RezavovivError(storage::IoError{"cleanup failed", {}}));
    async::testing::run_paused([&]() -> async::Task<void> {
      EXPECT_TRUE(f.runtime->set_configuration(config_of()));
      if (c.started) {
        EXPECT_TRUE(co_await f.runtime->start());
      }
      co_await async::sleep(1s);
      auto out = co_await f.runtime->logout(c.discard);
      EXPECT_EQ(out ? "ok" : out.error().to_string(), c.result) << c.name;
      co_await async::sleep(1s);
    }());
    auto state = f.snapshot();
    EXPECT_EQ(state.running, c.running_after) << c.name;
    EXPECT_EQ(state.config.has_value(), c.config_after) << c.name;
    EXPECT_EQ(f.network->logouts, c.logouts) << c.name;
    EXPECT_EQ(f.network->probes, c.probes) << c.name;
    if (c.result == "ok") {
      EXPECT_TRUE(state.activity_log.empty() && !state.last_sync) << c.name;
    }
    if (c.logout_fails) {
      EXPECT_EQ(state.last_error, std::optional<std::string>(c.result)) << c.name;
      EXPECT_EQ(state.last_error_kind, std::optional(rezavoviv::RezavovivErrorKind::auth)) << c.name;
    }
  }
}

TEST(Runtime, ConfigureAndConnectThenStartTheBackgroundLoop) {
  Fixture f;
  async::testing::run_paused([&]() -> async::Task<void> {
    EXPECT_EQ((co_await f.runtime->start_background()).error().to_string(), "rezavoviv runtime is not started");
    EXPECT_TRUE(co_await f.runtime->configure_and_connect(config_of()));
    auto connected = f.snapshot();
    EXPECT_TRUE(connected.network_initialized && !connected.running);
    EXPECT_EQ(connected.config->connection_string, "http://relay/db");
    co_await async::sleep(1s);
    EXPECT_EQ(f.network->cycles, 0) << "no loop before start_background";
    EXPECT_TRUE(co_await f.runtime->start_background());
    co_await async::sleep(1s);
    EXPECT_EQ(f.network->cycles, 1);
    EXPECT_TRUE(co_await f.runtime->start_background()) << "already running";
    EXPECT_EQ((co_await f.runtime->configure_and_connect(config_of())).error().to_string(),
              "rezavoviv runtime is active; stop it first or use rezavoviv_reconfigure");
    EXPECT_TRUE(co_await f.runtime->stop());
    EXPECT_EQ((co_await f.runtime->configure_and_connect(config_of(0))).error().to_string(),
              "rezavoviv sync interval must be greater than 0");
    EXPECT_EQ(f.network->connects, 1);
  }());
}

}  // namespace
}  // namespace rezavoviv_runtime
