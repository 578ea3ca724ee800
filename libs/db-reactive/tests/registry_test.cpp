#include "db-reactive/registry.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <numeric>
#include <thread>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "db-reactive/runtime.hpp"
#include "fixture.hpp"

namespace db_reactive {
namespace {

using testing::RecordingSink;
using testing::with_db;

constexpr const char* kSchema = "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT); CREATE TABLE tags(id INTEGER)";

TEST(DependencyIndex, KeysFollowTheirTargetsAndKindsAreDistinct) {
  DependencyIndex index;
  const auto notes = DependencyTarget::table("notes");
  const auto notes_fts = DependencyTarget::virtual_table("notes");
  const auto a = index.register_targets({notes});
  const auto b = index.register_targets({notes, notes_fts});
  EXPECT_NE(a, b);
  EXPECT_EQ(index.affected_keys(TargetSet{notes}), (std::unordered_set<std::uint64_t>{a, b}));
  EXPECT_EQ(index.affected_keys(TargetSet{notes_fts}), (std::unordered_set<std::uint64_t>{b}));
  EXPECT_TRUE(index.affected_keys(TargetSet{DependencyTarget::table("tags")}).empty());
  index.unregister_key(b);
  index.unregister_key(b);
  EXPECT_TRUE(index.affected_keys(TargetSet{notes_fts}).empty());
  index.unregister_key(a);
  EXPECT_TRUE(index.empty());
}

// Registers `sql` as an Active subscription on `notes` with watermark 0 and gives its re-run job.
RerunJob active_on_notes(const SubscriptionRegistry& registry, const std::string& id, std::string sql,
                         std::shared_ptr<EventSink> sink) {
  SubscriptionQuery query{sql, {}};
  register_subscription(registry, id, DependencyAnalysis::reactive({DependencyTarget::table("notes")}),
                        std::move(query), std::move(sink));
  EXPECT_FALSE(activate_subscription(registry, id, 0, 0, 0));
  return RerunJob{std::move(sql), {}, registry.locked([&](auto& data) { return data.entries.at(id).reactive->key; })};
}

TEST(Rerun, DeliversErrorsAndRowsAndSuppressesOnlyAnEqualPrevious) {
  with_db(kSchema, [](db_core::Db db) -> async::Task<void> {
    SubscriptionRegistry registry;
    auto sink = std::make_shared<RecordingSink>();
    const auto job = active_on_notes(registry, "s1", "SELECT body FROM notes", sink);

    co_await rerun_subscription(registry, db, std::nullopt, job);
    co_await rerun_subscription(registry, db, std::nullopt, job);  // equal rows, still delivered
    std::optional<QueryEvent> previous = QueryEvent::result({});
    co_await rerun_subscription(registry, db, previous, job);  // equal to previous: not delivered
    EXPECT_EQ(sink->count(), 2u);

    const RerunJob failing{"SELECT nope FROM notes", {}, job.key};
    co_await rerun_subscription(registry, db, std::nullopt, failing);
    EXPECT_EQ(sink->last(), "error: error returned from database: (code: 1) no such column: nope");
    co_await testing::exec(db, "INSERT INTO notes(body) VALUES ('a')");
    co_await rerun_subscription(registry, db, std::nullopt, job);
    EXPECT_EQ(sink->last(), nlohmann::json::parse(R"([{"body":"a"}])"));

    // A job for a subscription removed after it was built delivers nothing.
    EXPECT_TRUE(co_await remove_subscription(registry, "s1"));
    co_await rerun_subscription(registry, db, std::nullopt, job);
    EXPECT_EQ(sink->count(), 4u);
  });
}

TEST(Rerun, AFailedDeliveryClosesAndRemovesTheSubscription) {
  with_db(kSchema, [](db_core::Db db) -> async::Task<void> {
    SubscriptionRegistry registry;
    auto sink = std::make_shared<RecordingSink>();
    const auto job = active_on_notes(registry, "s1", "SELECT * FROM notes", sink);
    sink->close();
    co_await rerun_subscription(registry, db, std::nullopt, job);
    EXPECT_EQ(subscription_count(registry), 0u);
    EXPECT_TRUE(registry.locked([](auto& data) { return data.index.empty() && data.ids_by_key.empty(); }));
    std::map<DependencyTarget, std::uint64_t> changed{{DependencyTarget::table("notes"), 5}};
    EXPECT_TRUE(jobs_for_changed_targets(registry, changed).empty());
    auto removed = co_await remove_subscription(registry, "s1");
    EXPECT_EQ(removed.error().to_string(), "subscription not found: s1");
  });
}

TEST(Remove, NonReactiveAtOnceUnknownIdsNotFound) {
  async::testing::run_paused([]() -> async::Task<void> {
    SubscriptionRegistry registry;
    register_subscription(registry, "plain", DependencyAnalysis::non_reactive("query has no reactive dependencies"),
                          {}, nullptr);
    EXPECT_TRUE(co_await remove_subscription(registry, "plain"));
    auto again = co_await remove_subscription(registry, "plain");
    EXPECT_EQ(again.error().to_string(), "subscription not found: plain");
  }());
}

TEST(Jobs, ChangesSelectActiveEntriesAboveTheirWatermarkAndAreRememberedWhilePending) {
  SubscriptionRegistry registry;
  const auto notes = DependencyTarget::table("notes");
  const auto reactive = DependencyAnalysis::reactive({notes});
  SubscriptionQuery query{"SELECT * FROM notes", {}};
  register_subscription(registry, "active", reactive, query, std::make_shared<RecordingSink>());
  register_subscription(registry, "pending", reactive, query, std::make_shared<RecordingSink>());
  EXPECT_FALSE(activate_subscription(registry, "active", 4, 4, 4));  // watermark 4

  std::map<DependencyTarget, std::uint64_t> old_change{{notes, 4}};
  EXPECT_TRUE(jobs_for_changed_targets(registry, old_change).empty());
  std::map<DependencyTarget, std::uint64_t> new_change{{notes, 6}, {DependencyTarget::table("tags"), 9}};
  EXPECT_EQ(jobs_for_changed_targets(registry, new_change).size(), 1u);  // the Pending one is not run...

  // ...but a change that selected it while Pending asks for a catch-up run at activation, even when the
  // dependency sequence read before it did not see the change.
  auto catch_up = activate_subscription(registry, "pending", 4, 4, 7);
  ASSERT_TRUE(catch_up);
  EXPECT_EQ(catch_up->sql, "SELECT * FROM notes");
  EXPECT_EQ(registry.locked([](auto& data) { return data.entries.at("pending").reactive->watermark; }), 7u);

  EXPECT_EQ(collect_stale_jobs(registry, 7).size(), 1u);  // "active" (watermark 4)
  EXPECT_EQ(collect_stale_jobs(registry, 8).size(), 2u);
}

// A sink whose delivery waits until the test lets it go.
class HeldSink : public RecordingSink {
 public:
  std::expected<void, std::string> deliver(const QueryEvent& event) override {
    entered_.count_down();
    release_.wait();
    return RecordingSink::deliver(event);
  }
  void wait_entered() { entered_.wait(); }
  void release() { release_.count_down(); }

 private:
  std::latch entered_{1};
  std::latch release_{1};
};

// Threaded: a real runtime, so that a delivery can be held while other tasks run.
struct Threaded {
  test_support::TempDir dir;
  async::Runtime runtime{async::Runtime::Options{.threads = 2}};
  std::optional<db_core::Db> db;

  Threaded() {
    db_core::DbCoreConfig config{.max_connections = 4, .path = dir.path() / "app.db"};
    db = runtime.block_on(db_core::db_core_connect(config)).value();
    (void)runtime.block_on(db_execute::execute_statement(*db, kSchema, {}));
  }
  ~Threaded() { runtime.block_on(db->close()); }
};

// An Active subscription whose re-run is held mid-delivery, and a removal of it that waits for that
// delivery (it has unindexed the entry already).
class HeldRemoval : public ::testing::Test {
 protected:
  HeldRemoval() {
    const auto job = active_on_notes(registry, "s1", "SELECT * FROM notes", sink);
    rerun = async::spawn(t.runtime.executor(), rerun_subscription(registry, *t.db, std::nullopt, job));
    sink->wait_entered();
    removal = async::spawn(t.runtime.executor(), remove_subscription(registry, "s1"));
    while (registry.locked([](auto& data) { return !data.entries.at("s1").reactive->unindexed; }))
      std::this_thread::yield();
  }

  Threaded t;
  SubscriptionRegistry registry;
  std::shared_ptr<HeldSink> sink = std::make_shared<HeldSink>();
  async::JoinHandle<void> rerun;
  async::JoinHandle<std::expected<void, LiveQueryError>> removal;
};

// Re-runs of one batch share borrowed connections, up to kRerunsPerBorrow jobs to a borrow: every job
// is delivered once, in the order of the list, across the borrows; a shutdown mid-list stops it at the
// next borrow, and no connection stays borrowed.
TEST(Rerun, AListOfJobsIsDeliveredInOrderAcrossBorrowsUntilShutdown) {
  constexpr std::size_t kJobs = 2 * kRerunsPerBorrow + 22;
  struct Subscribed {
    SubscriptionRegistry registry;
    std::vector<std::shared_ptr<RecordingSink>> sinks;
    std::vector<RerunJob> jobs;
    std::mutex mutex;
    std::vector<std::size_t> order;  // job indexes as delivered
  };
  const auto subscribe_all = [](Subscribed& s) {
    for (std::size_t i = 0; i < kJobs; ++i) {
      auto sink = std::make_shared<RecordingSink>();
      sink->on_deliver([&s, i] {
        std::lock_guard lock(s.mutex);
        s.order.push_back(i);
      });
      s.jobs.push_back(active_on_notes(s.registry, "s" + std::to_string(i),
                                       "SELECT body, " + std::to_string(i) + " AS n FROM notes", sink));
      s.sinks.push_back(std::move(sink));
    }
  };
  std::vector<std::size_t> in_order(kJobs);
  std::iota(in_order.begin(), in_order.end(), std::size_t{0});

  with_db(kSchema, [&](db_core::Db db) -> async::Task<void> {
    co_await testing::exec(db, "INSERT INTO notes(body) VALUES ('a')");
    Subscribed s;
    subscribe_all(s);
    co_await rerun_subscriptions(s.registry, db, s.jobs);
    EXPECT_EQ(s.order, in_order);
    for (std::size_t i = 0; i < kJobs; ++i) {
      const auto expected = nlohmann::json::array({{{"body", "a"}, {"n", i}}});
      EXPECT_EQ(s.sinks[i]->last(), expected) << i;
    }
  });

  // Shut down while the outcomes of a borrow are being delivered: what was delivered is a prefix of the
  // list that ends with a whole borrow, short of the list's end.
  constexpr std::size_t kCancelAt = kRerunsPerBorrow + 10;
  Threaded t;
  Subscribed s;
  subscribe_all(s);
  std::optional<async::JoinHandle<void>> task;
  std::latch spawned(1);
  s.sinks[kCancelAt]->on_deliver([&] {
    spawned.wait();
    task->cancel();
    std::lock_guard lock(s.mutex);
    s.order.push_back(kCancelAt);
  });
  task.emplace(async::spawn(t.runtime.executor(), rerun_subscriptions(s.registry, *t.db, s.jobs)));
  spawned.count_down();
  (void)t.runtime.block_on(task->join());
  ASSERT_GT(s.order.size(), kCancelAt);
  ASSERT_LT(s.order.size(), kJobs);
  in_order.resize(s.order.size());
  EXPECT_EQ(s.order, in_order);
  for (std::size_t i = 0; i < kJobs; ++i) EXPECT_EQ(s.sinks[i]->count(), i < s.order.size() ? 1u : 0u) << i;
  const auto status = t.db->status();
  EXPECT_EQ(status.idle, status.open) << "a connection stayed borrowed";
}

TEST_F(HeldRemoval, WaitsForTheDeliveryInFlightAndNothingFollows) {
  EXPECT_FALSE(removal.is_finished());
  sink->release();
  EXPECT_TRUE(t.runtime.block_on(removal.join()).value().has_value());
  (void)t.runtime.block_on(rerun.join());
  EXPECT_EQ(sink->count(), 1u);
  EXPECT_EQ(subscription_count(registry), 0u);
}

TEST_F(HeldRemoval, ACancelledRemovalStillRemovesOnceTheDeliveryEnds) {
  removal.cancel();
  auto cancelled = t.runtime.block_on(removal.join());
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, async::JoinError::Kind::cancelled);
  EXPECT_EQ(subscription_count(registry), 1u);  // closing: the delivery is still under way

  sink->release();
  (void)t.runtime.block_on(rerun.join());
  EXPECT_EQ(subscription_count(registry), 0u);
}

TEST(Shutdown, ARerunAbortedMidDeliveryLeavesNothingCountedAndRemovalReturns) {
  Threaded t;
  auto sink = std::make_shared<HeldSink>();
  std::optional<LiveQueryRuntime> live;
  std::string id;
  t.runtime.block_on([&]() -> async::Task<void> {
    live.emplace(LiveQueryRuntime::start(*t.db));
    // The held sink only sees re-runs: subscribe through a sink that forwards after the first event.
    struct Forward : EventSink {
      std::shared_ptr<HeldSink> held;
      bool first = true;
      std::expected<void, std::string> deliver(const QueryEvent& event) override {
        if (std::exchange(first, false)) return {};
        return held->deliver(event);
      }
    };
    auto forward = std::make_shared<Forward>();
    forward->held = sink;
    db_execute::Params none;
    auto registration = co_await live->subscribe("SELECT * FROM notes", none, forward);
    id = registration.value().id;
    co_await testing::exec(*t.db, "INSERT INTO notes(body) VALUES ('x')");
  }());
  sink->wait_entered();  // the loop's re-run is delivering
  live->shutdown();      // aborts the loop task
  live->shutdown();      // harmless
  sink->release();
  // The aborted task still accounts for the delivery it had started.
  const auto& registry = live->context().registry;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (registry.locked([&](auto& data) { return data.entries.at(id).reactive->deliveries_in_flight; }) != 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(registry.locked([&](auto& data) { return data.entries.at(id).reactive->deliveries_in_flight; }), 0u);
  auto removed = t.runtime.block_on(db_reactive::remove_subscription(registry, id));
  EXPECT_TRUE(removed.has_value());
  EXPECT_EQ(subscription_count(live->context().registry), 0u);
  live.reset();
}

}  // namespace
}  // namespace db_reactive
