#include "db-plugin/rezavoviv_activity.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "async/runtime.hpp"
#include "async/select.hpp"
#include "async/testing.hpp"
#include "db-plugin/rezavoviv_inputs.hpp"
#include "db-plugin/rezavoviv_sync_helpers.hpp"
#include "db-sync/e2ee_sync/preemptible.hpp"

namespace db_plugin {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<DbRuntime> activity_runtime() { return std::make_shared<DbRuntime>(db_core::Db::open_lazy({}, {})); }

std::string text_of(const DbResult<void>& result) { return result ? "null" : result.error().to_string(); }

// A replica run that gives way `wind_down` after an activity is registered (the preemption), or holds
// on for a minute when it cannot be interrupted.
async::Task<void> replica_run(std::shared_ptr<db_sync::E2eeSyncService> service, async::Duration wind_down) {
  const auto run = service->replica_run_begin();
  co_await db_sync::wait_for_rezavoviv_activity(service);
  co_await async::sleep(wind_down);
}

struct Begun {
  std::string answer;
  async::Duration took{};
  bool registered = false;
};

async::Task<Begun> timed_begin(std::shared_ptr<DbRuntime> runtime, std::string activity, std::string key) {
  const auto start = async::Clock::global().now();
  auto answer = co_await begin_rezavoviv_activity(runtime, activity, key);
  Begun out{text_of(answer), async::Clock::global().now() - start, false};
  out.registered = runtime->e2ee_sync()->rezavoviv_activity_is_registered("capture", "s1:t1") ||
                   runtime->e2ee_sync()->rezavoviv_activity_is_registered("transcription", "s1");
  co_return out;
}

TEST(RezavovivActivityTest, ABeginWaitsForTheReplicaRunToGiveWayUpToItsLimit) {
  struct Case {
    std::string activity;
    std::string key;
    async::Duration wind_down;
    std::string answer;
    async::Duration took;
    bool registered;
  };
  const std::vector<Case> cases{
      {"capture", "s1:t1", 120ms, "null", 120ms, true},
      {" capture ", "s1:t1", 1min, "rezavoviv_activity_drain_timeout", 2s, false},  // trimmed: the 2 s limit
      {"transcription", "s1", 14s, "null", 14s, true},
      {"transcription", "s1", 1min, "rezavoviv_activity_drain_timeout", 15s, false},
  };
  for (const auto& c : cases) {
    auto begun = async::testing::run_paused([](Case cc) -> async::Task<Begun> {
      auto runtime = activity_runtime();
      auto run = async::spawn(replica_run(runtime->e2ee_sync(), cc.wind_down));
      co_await async::sleep(1ms);  // the run is under way
      co_return co_await timed_begin(runtime, cc.activity, cc.key);
    }(c));
    EXPECT_EQ(begun.answer, c.answer) << c.activity;
    EXPECT_EQ(begun.took, c.took) << c.activity;
    EXPECT_EQ(begun.registered, c.registered) << c.activity;
  }
}

TEST(RezavovivActivityTest, ABeginWaitsForAControlOperationAndARepeatedBeginDoesNotDrainAgain) {
  auto took = async::testing::run_paused([]() -> async::Task<std::vector<async::Duration>> {
    auto runtime = activity_runtime();
    std::vector<async::Duration> out;
    // A configuration holds the control lock for 300 ms more (it winds down once deferred).
    auto control = co_await runtime->control_lock().lock();
    auto holder = async::spawn([](async::MutexGuard guard) -> async::Task<void> {
      co_await async::sleep(300ms);
      guard.release();
    }(std::move(control)));
    auto first = co_await timed_begin(runtime, "enhance", "run-1");
    EXPECT_EQ(first.answer, "null");
    out.push_back(first.took);
    auto again = co_await runtime->control_lock().lock();  // held again: a repeated begin ignores it
    auto repeated = co_await timed_begin(runtime, "enhance", "run-1");
    EXPECT_EQ(repeated.answer, "null");
    out.push_back(repeated.took);
    co_return out;
  }());
  EXPECT_EQ(took, (std::vector<async::Duration>{300ms, 0ms}));
}

TEST(RezavovivActivityTest, ABeginReturnsOnlyOnceWhatWasQueuedOnTheSyncWorkerHasRun) {
  async::Runtime executor{async::Runtime::Options{.threads = 2}};
  executor.block_on([&]() -> async::Task<void> {
    auto runtime = activity_runtime();
    auto& members = runtime->rezavoviv()->members();
    auto connection = co_await runtime->db().acquire();
    EXPECT_TRUE(connection.has_value());
    if (!connection) co_return;
    {
      auto slot = co_await members.slot.lock.lock();
      members.slot.connection.emplace(std::move(*connection));
    }
    std::atomic<bool> finished{false};
    // A network statement under way on the worker connection, one the interrupt does not reach.
    auto statement = async::spawn(members.slot.connection->run([&](db_core::Connection&) -> std::expected<void, db_core::Error> {
      std::this_thread::sleep_for(150ms);
      finished = true;
      return {};
    }));
    co_await async::sleep(10ms);
    EXPECT_EQ(text_of(co_await begin_rezavoviv_activity(runtime, "capture", "s1:t1")), "null");
    EXPECT_TRUE(finished.load()) << "the begin returned while the worker still ran";
    (void)co_await statement.join();
    members.slot.connection.reset();
  }());
}

TEST(RezavovivActivityTest, AnEndDuringTheDrainFailsTheBeginAndAnUnknownEndIsNull) {
  auto answers = async::testing::run_paused([]() -> async::Task<std::vector<std::string>> {
    auto runtime = activity_runtime();
    std::vector<std::string> out;
    out.push_back(text_of(end_rezavoviv_activity(*runtime, "capture", "never:begun")));
    auto run = async::spawn(replica_run(runtime->e2ee_sync(), 1min));
    co_await async::sleep(1ms);
    auto ender = async::spawn([](std::shared_ptr<DbRuntime> r) -> async::Task<std::string> {
      co_await async::sleep(500ms);
      co_return text_of(end_rezavoviv_activity(*r, "capture", " s1:t1"));
    }(runtime));
    out.push_back((co_await timed_begin(runtime, "capture", "s1:t1")).answer);
    out.push_back(*co_await ender.join());
    co_return out;
  }());
  EXPECT_EQ(answers, (std::vector<std::string>{"null", "RezavOviv activity ended before synchronization became idle", "null"}));
}

TEST(RezavovivActivityTest, OnlyTheEndOfTheLastActivityWakesTheReplicaLoop) {
  auto woken = async::testing::run_paused([]() -> async::Task<std::vector<bool>> {
    auto runtime = activity_runtime();
    const auto& service = runtime->e2ee_sync();
    service->replica_set_active({});
    co_await service->replica_sync_requested().notified();  // the activation's own request
    const auto requested = [&]() -> async::Task<bool> {
      auto first = co_await async::select(service->replica_sync_requested().notified(), async::sleep(1ms));
      co_return first.index() == 0;
    };
    std::vector<bool> out;
    EXPECT_EQ(text_of(co_await begin_rezavoviv_activity(runtime, "capture", "s1:t1")), "null");
    EXPECT_EQ(text_of(co_await begin_rezavoviv_activity(runtime, "enhance", "run-1")), "null");
    EXPECT_TRUE(end_rezavoviv_activity(*runtime, "enhance", "run-1"));
    out.push_back(co_await requested());
    EXPECT_TRUE(end_rezavoviv_activity(*runtime, "capture", "s1:t1"));
    out.push_back(co_await requested());
    out.push_back(service->rezavoviv_activity_active());
    co_return out;
  }());
  EXPECT_EQ(woken, (std::vector<bool>{false, true, false}));
}

TEST(RezavovivActivityTest, IdentifiersAreTrimmedAndLimitedInBytesWithoutControlCodes) {
  struct Case {
    std::string field;
    std::string value;
    std::string answer;
  };
  const std::string three_byte = "\xE2\x82\xAC";  // U+20AC
  std::string forty_three_byte;
  for (int i = 0; i < 40; ++i) forty_three_byte += three_byte;
  const std::vector<Case> cases{
      {"activity", std::string(32, 'a'), std::string(32, 'a')},
      {"activity", std::string(33, 'a'), "RezavOviv activity activity is invalid"},
      {"key", std::string(128, 'k'), std::string(128, 'k')},
      {"key", std::string(129, 'k'), "RezavOviv activity key is invalid"},
      {"key", forty_three_byte, forty_three_byte},
      {"activity", " \u3000capture\t", "capture"},
      {"activity", "   ", "RezavOviv activity activity cannot be empty"},
      {"key", "\n", "RezavOviv activity key cannot be empty"},
      {"key", "s1\tt1", "RezavOviv activity key is invalid"},
      {"key", "s1\nt1", "RezavOviv activity key is invalid"},
      {"key", "s1\xC2\x85t1", "RezavOviv activity key is invalid"},  // U+0085 inside
      {"key", "s1\x7Ft1", "RezavOviv activity key is invalid"},
      {"key", "note \xF0\x9F\x93\x9D", "note \xF0\x9F\x93\x9D"},
  };
  for (const auto& c : cases) {
    auto checked = validate_activity_identifier(c.field, c.value);
    EXPECT_EQ(checked ? *checked : checked.error().to_string(), c.answer) << c.field << " " << c.value;
  }
}

}  // namespace
}  // namespace db_plugin
