#include "db-plugin/rezavoviv_fence.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "async/runtime.hpp"
#include "async/select.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"
#include "db-plugin/rezavoviv_guard.hpp"
#include "db-plugin/runtime.hpp"

namespace db_plugin {
namespace {

using namespace std::chrono_literals;

std::string text_of(const DbResult<void>& result) { return result ? "ok" : result.error().to_string(); }

TEST(RezavovivFence, WaitsForTheLifecycleLockAndForWhatRunsOnTheWorkerConnection) {
  async::Runtime executor{async::Runtime::Options{.threads = 2}};
  executor.block_on([&]() -> async::Task<void> {
    auto runtime = std::make_shared<DbRuntime>(db_core::Db::open_lazy({}, {}));
    auto& sync = *runtime->rezavoviv();
    // No worker connection: the fence takes and lets go of both locks.
    co_await fence_rezavoviv_worker(sync);
    EXPECT_TRUE(sync.members().outer_lock.try_lock().has_value());
    EXPECT_TRUE(sync.members().slot.lock.try_lock().has_value());

    auto connection = co_await runtime->db().acquire();
    EXPECT_TRUE(connection.has_value());
    if (!connection) co_return;
    {
      auto slot = co_await sync.members().slot.lock.lock();
      sync.members().slot.connection.emplace(std::move(*connection));
    }
    std::atomic<bool> finished{false};
    // A long command queued on the worker connection, as a network statement would be.
    auto slow = async::spawn(sync.members().slot.connection->run(
        [&](db_core::Connection&) -> std::expected<void, db_core::Error> {
          std::this_thread::sleep_for(150ms);
          finished = true;
          return {};
        }));
    co_await async::sleep(10ms);
    auto lifecycle = co_await sync.members().outer_lock.lock();  // a logout in progress
    auto fence = async::spawn(fence_rezavoviv_worker(sync));
    co_await async::sleep(200ms);  // the queued command has ended meanwhile
    EXPECT_FALSE(fence.is_finished()) << "the fence waits for the lifecycle lock";
    lifecycle.release();
    (void)co_await fence.join();
    EXPECT_TRUE(finished.load()) << "the fence completes only after the queued command";
    (void)co_await slow.join();
    EXPECT_TRUE(sync.members().slot.connection.has_value()) << "a fence stops nothing";
    EXPECT_TRUE(sync.members().outer_lock.try_lock().has_value());
    sync.members().slot.connection.reset();
  }());
}

// The reconfiguration's steps, noted in order; `during` acts at one of them.
struct Steps {
  std::vector<std::string> seen;
  std::string moves_generation_at;  // "stop_recovery" or "apply_replica"
  std::string fails_at;             // "apply_replica" or "configure_account"
  bool with_replica = true;
};

RezavovivReconfiguration steps_of(std::shared_ptr<DbRuntime> runtime, Steps& s, std::uint64_t generation,
                                  db_sync::CancelSignal cancel) {
  auto step = [runtime, &s](std::string name) -> async::Task<DbResult<void>> {
    s.seen.push_back(name);
    if (s.moves_generation_at == name) invalidate_rezavoviv_configuration(*runtime);
    if (s.fails_at == name) co_return std::unexpected(DbPluginError::io(name + " failed"));
    co_return DbResult<void>{};
  };
  RezavovivReconfiguration r{.expected_generation = generation, .witness_cancellation = std::move(cancel)};
  r.stop_recovery = [step]() -> async::Task<void> { (void)co_await step("stop_recovery"); };
  if (s.with_replica) r.apply_replica = [step] { return step("apply_replica"); };
  r.configure_account = [step] { return step("configure_account"); };
  return r;
}

TEST(RezavovivReconfigure, ChecksTheConfigurationBetweenItsSteps) {
  struct Case {
    std::string name;
    Steps steps;
    bool generation_moved_before = false;
    bool cancelled_before = false;
    std::string result;
    std::vector<std::string> seen;
    bool started = true;
    bool runtime_stopped = true;
  };
  const std::vector<std::string> all{"stop_recovery", "apply_replica", "configure_account"};
  std::vector<Case> cases{
      {.name = "all steps", .steps = {}, .result = "ok", .seen = all},
      {.name = "no replica configuration",
       .steps = {.with_replica = false},
       .result = "ok",
       .seen = {"stop_recovery", "configure_account"}},
      {.name = "generation moved before",
       .steps = {},
       .generation_moved_before = true,
       .result = "rezavoviv_configuration_cancelled",
       .seen = {},
       .started = false,
       .runtime_stopped = false},
      {.name = "witness request cancelled",
       .steps = {},
       .cancelled_before = true,
       .result = "E2EE witness request cancelled",
       .seen = {},
       .started = false,
       .runtime_stopped = false},
      {.name = "newer configuration while the recovery stops",
       .steps = {.moves_generation_at = "stop_recovery"},
       .result = "rezavoviv_configuration_cancelled",
       .seen = {"stop_recovery"},
       .runtime_stopped = false},
      {.name = "newer configuration while the replica is applied",
       .steps = {.moves_generation_at = "apply_replica"},
       .result = "rezavoviv_configuration_cancelled",
       .seen = {"stop_recovery", "apply_replica"}},
      {.name = "replica configuration fails",
       .steps = {.fails_at = "apply_replica"},
       .result = "apply_replica failed",
       .seen = {"stop_recovery", "apply_replica"}},
      {.name = "account configuration fails",
       .steps = {.fails_at = "configure_account"},
       .result = "configure_account failed",
       .seen = all},
  };
  for (auto& c : cases) async::testing::run_paused([&]() -> async::Task<void> {
    auto runtime = std::make_shared<DbRuntime>(db_core::Db::open_lazy({}, {}));
    const auto generation = begin_rezavoviv_configuration(*runtime);
    if (c.generation_moved_before) invalidate_rezavoviv_configuration(*runtime);
    db_sync::CancelSignal cancel;
    if (c.cancelled_before) cancel.cancel();
    // The stop clears the last error: it shows whether the runtime was stopped.
    rezavoviv_runtime::with_state(runtime->rezavoviv()->state(),
                                  [](rezavoviv_runtime::RezavovivRuntimeState& s) { s.last_error = "before"; });
    bool started = false;
    auto result = co_await reconfigure_rezavoviv(runtime, steps_of(runtime, c.steps, generation, cancel), started);
    EXPECT_EQ(text_of(result), c.result) << c.name;
    EXPECT_EQ(c.steps.seen, c.seen) << c.name;
    EXPECT_EQ(started, c.started) << c.name;
    const bool stopped = !rezavoviv_runtime::with_state(
        runtime->rezavoviv()->state(), [](rezavoviv_runtime::RezavovivRuntimeState& s) { return s.last_error.has_value(); });
    EXPECT_EQ(stopped, c.runtime_stopped) << c.name;
  }());
}

}  // namespace
}  // namespace db_plugin
