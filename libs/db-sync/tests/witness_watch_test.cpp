// The witness watcher on B while A publishes, over the relay on the paused clock.
#include <gtest/gtest.h>

#include <atomic>

#include <async/clock.hpp>
#include <async/runtime.hpp>
#include <async/select.hpp>
#include <base/log.hpp>

#include "db-sync/witness/phases.hpp"
#include "db-sync/witness_watch.hpp"
#include "witness_devices.hpp"

namespace db_sync {
namespace {

using namespace std::chrono_literals;

class WitnessWatchTest : public WitnessDevicesTest {
 protected:
  void publish_from_a(int rows) {
    seal_rows(a_, rows);
    const auto key_ring = ring();
    auto done = on<WitnessResult<void>>(a_, [&](db_core::Db db) -> async::Task<WitnessResult<void>> {
      co_return co_await witness_sync_run(client_, db, key_ring, [] { return ok(); }, CancelSignal{});
    });
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }
  static async::Task<WitnessResult<void>> ok() { co_return WitnessResult<void>{}; }
  WitnessClients clients() const { return {{account_.id, client_}}; }
  std::vector<std::string> wait_targets() const {
    std::vector<std::string> out;
    for (const auto& request : proxy_->requests())
      if (request.target.find("/wait?") != std::string::npos) out.push_back(request.target);
    return out;
  }
  // Runs `scenario` with B's watcher running; stops it at the end.
  template <class Scenario>
  void with_watcher(std::shared_ptr<E2eeSyncService> service, Scenario scenario) {
    run([](std::filesystem::path path, std::shared_ptr<E2eeSyncService> service, std::atomic<int>& cycles,
           Scenario scenario) -> async::Task<void> {
      auto db = db_core::Db::open_lazy({.path = path}, {});
      auto [stop, stop_rx] = async::oneshot<std::monostate>();
      auto watcher = async::spawn(witness_watcher(db, service, [&cycles] { ++cycles; }, std::move(stop_rx)));
      co_await scenario(service);
      { auto dropped = std::move(stop); }  // dropping the handle stops it as sending does
      const auto ended = co_await watcher.join();
      EXPECT_TRUE(ended.has_value());
      co_await db.close();
    }(b_.path, std::move(service), cycles_, std::move(scenario)));
  }
  std::atomic<int> cycles_{0};
};

TEST_F(WitnessWatchTest, AGrownLogWakesTheLoopWithinItsPauseOrAsksForACycle) {
  publish_from_a(1);
  const auto head = cursor(a_);
  auto service = E2eeSyncService::create();
  service->replica_configure(clients(), ReplicaState::active);
  async::Duration woke_after{};
  std::size_t before_rebuild = 0;
  // Waits are answered at once (the paused clock does not move while a request is in flight).
  relay_.stop();
  with_watcher(service, [&](std::shared_ptr<E2eeSyncService> s) -> async::Task<void> {
    const auto start = async::Clock::global().now();
    const auto first = co_await async::select(s->replica_sync_requested().notified(), async::sleep(5s));
    EXPECT_EQ(first.index(), 0u);
    woke_after = async::Clock::global().now() - start;
    co_await async::sleep(1500ms);  // the next wait asks past the reported head
    // Another mode: the watches start over (from cursor 0) and a RezavOviv cycle is asked for.
    before_rebuild = wait_targets().size();
    s->replica_configure(clients(), ReplicaState::configured);
    co_await async::sleep(1500ms);
  });
  EXPECT_LE(woke_after, 1s);
  const auto targets = wait_targets();
  ASSERT_EQ(before_rebuild, 2u);
  ASSERT_GT(targets.size(), before_rebuild);
  EXPECT_NE(targets[0].find("afterSequence=0"), std::string::npos) << targets[0];
  EXPECT_NE(targets[1].find("afterSequence=" + std::to_string(head)), std::string::npos) << targets[1];
  EXPECT_NE(targets[2].find("afterSequence=0"), std::string::npos) << targets[2];
  for (std::size_t i = 3; i < targets.size(); ++i)
    EXPECT_NE(targets[i].find("afterSequence=" + std::to_string(head)), std::string::npos) << targets[i];
  EXPECT_EQ(cycles_.load(), 1);
  EXPECT_EQ(count(b_, "SELECT count(*) FROM e2ee_witness_state"), 0);  // the watcher writes nothing
}

TEST_F(WitnessWatchTest, FailuresBackOffFromFiveSecondsDoublingToFiveMinutes) {
  proxy_->add_rule({.method = "GET", .path_prefix = "/witness/" + account_.id + "/wait"},
                   FaultProxy::Answer{.status = 503, .retry_after = {}, .body = ""});
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  const auto previous = base::log::set_subscriber(capture);
  auto service = E2eeSyncService::create();
  service->replica_configure(clients(), ReplicaState::configured);
  std::vector<std::size_t> seen;
  with_watcher(service, [&](std::shared_ptr<E2eeSyncService>) -> async::Task<void> {
    // Requests at 1, 7, 18, 39, 80, 161, 322, 623 and 924 s: each pause, then the 1 s one.
    const auto start = async::Clock::global().now();
    for (const auto at : {2s, 8s, 19s, 40s, 81s, 162s, 323s, 624s, 925s, 1225s}) {
      co_await async::sleep_until(start + at);
      seen.push_back(wait_targets().size());
    }
  });
  base::log::set_subscriber(previous);
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 9}));
  std::vector<std::string> errors;
  for (const auto& event : capture->events())
    if (event.name == "witness watch long-poll failed")
      for (const auto& field : event.fields)
        if (field.name == "error") errors.push_back(std::get<std::string>(field.value));
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], "E2EE witness wait was rejected with status 503 Service Unavailable");
}

// The long-poll's transfer runs on the blocking pool, where a cancelled task is not stopped: held at
// the proxy and never answered, it must still end with the watch that waits on it, whether the watch
// alone is cancelled or the runtime shuts down with the watcher running. On the real clock (the held
// transfer keeps a paused one still); the 10 s waits only guard against a hang.
TEST_F(WitnessWatchTest, AWatchHeldInItsLongPollEndsWhenCancelledAndWithTheRuntime) {
  proxy_->add_rule({.method = "GET", .path_prefix = "/witness/" + account_.id + "/wait"}, FaultProxy::Stall{});
  auto service = E2eeSyncService::create();
  service->replica_configure(clients(), ReplicaState::configured);
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  const auto previous = base::log::set_subscriber(capture);
  std::optional<async::OneshotSender<std::monostate>> watcher_stop;
  async::Runtime runtime({.threads = 2, .blocking_threads = 4});
  std::function<std::size_t()> waits = [this] { return wait_targets().size(); };
  runtime.block_on([](std::function<std::size_t()> waits, WitnessClient client, std::filesystem::path path,
                      std::shared_ptr<E2eeSyncService> service,
                      std::optional<async::OneshotSender<std::monostate>>& watcher_stop) -> async::Task<void> {
    const auto held = [&waits](std::size_t count) -> async::Task<bool> {
      for (int i = 0; i < 1000 && waits() < count; ++i) co_await async::sleep(10ms);
      co_return waits() >= count;
    };
    auto db = db_core::Db::open_lazy({.path = path}, {});
    auto watch = async::spawn(witness_watch(client, db, service, {}));
    EXPECT_TRUE(co_await held(1));
    watch.cancel();
    const auto ended = co_await async::select(watch.join(), async::sleep(10s));
    EXPECT_EQ(ended.index(), 0u) << "the cancelled watch stayed in its long-poll";
    watcher_stop.emplace(start_witness_watch(db, service, {}));
    EXPECT_TRUE(co_await held(2));
    co_await db.close();
  }(std::move(waits), client_, b_.path, service, watcher_stop));
  runtime.shutdown();
  base::log::set_subscriber(previous);
  EXPECT_FALSE(capture->contains("runtime_shutdown_left_tasks"));
}

TEST_F(WitnessWatchTest, NoWorkspaceNoRequest) {
  with_watcher(E2eeSyncService::create(), [](std::shared_ptr<E2eeSyncService>) -> async::Task<void> {
    co_await async::sleep(10s);
  });
  EXPECT_TRUE(proxy_->requests().empty());
}

}  // namespace
}  // namespace db_sync
