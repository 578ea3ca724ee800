// Two devices of one account in one process (two temp databases, two services, the same recovery
// key), each running the replica loop and the witness watcher over one relay, on the paused clock.
#include <gtest/gtest.h>

#include <async/clock.hpp>

#include "db-sync/e2ee_sync/replica_loop.hpp"
#include "db-sync/e2ee_sync/replica_service.hpp"
#include "db-sync/witness_watch.hpp"
#include "witness_devices.hpp"

namespace db_sync {
namespace {

using namespace std::chrono_literals;

// One device's running encrypted sync: its service, loop and watcher.
struct Node {
  db_core::Db db;
  std::shared_ptr<E2eeSyncService> service = E2eeSyncService::create();
  std::optional<ReplicaLoopStop> loop_stop;
  std::optional<async::OneshotSender<std::monostate>> watch_stop;
  async::JoinHandle<void> loop;
  async::JoinHandle<void> watch;

  async::Task<void> stop() {
    loop_stop.reset();
    watch_stop.reset();
    (void)co_await loop.join();
    (void)co_await watch.join();
  }
};

class ReplicaDevicesTest : public WitnessDevicesTest {
 protected:
  void SetUp() override {
    WitnessDevicesTest::SetUp();
    root_.emplace(*e2ee::e2ee_random_key());
    relay_.stop();  // waits answered at once: the paused clock does not move while a request is in flight
  }

  // Starts a device's service (keys from the shared recovery key, the relay as its witness) with
  // its loop and watcher.
  Node start(const Device& device) {
    Node node{.db = db_core::Db::open_lazy({.path = device.path}, {})};
    EXPECT_TRUE(node.service->install_workspace_keys(account_.id, recovery_key(), {}).has_value());
    node.service->replica_set_active({{account_.id, client_}});
    auto [loop_stop, loop_rx] = async::oneshot<std::monostate>();
    auto [watch_stop, watch_rx] = async::oneshot<std::monostate>();
    node.loop = async::spawn(
        e2ee_replica_sync_loop(node.service, e2ee_replica_service_step(node.db, node.service), std::move(loop_rx)));
    node.watch = async::spawn(witness_watcher(node.db, node.service, {}, std::move(watch_rx)));
    node.loop_stop.emplace(std::move(loop_stop));
    node.watch_stop.emplace(std::move(watch_stop));
    return node;
  }
  e2ee::RecoveryKey recovery_key() const { return e2ee::RecoveryKey(root_->bytes()); }

  static async::Task<std::int64_t> query_count(db_core::Db db, std::string sql) {
    auto counted = co_await db.run([&](db_core::Connection& conn) -> std::expected<std::int64_t, db_core::Error> {
      auto stmt = conn.prepare(sql);
      if (!stmt) return std::unexpected(stmt.error());
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      return stmt->column_int64(0);
    });
    co_return counted.value_or(-1);
  }
  static async::Task<void> exec_on(db_core::Db db, std::string sql) {
    auto done = co_await db.run([&](db_core::Connection& conn) { return conn.execute(sql); });
    EXPECT_TRUE(done.has_value()) << sql;
  }
  // Waits on the paused clock until `sql` counts `expected` on `db`; the seconds it took.
  static async::Task<std::optional<double>> until_count(db_core::Db db, std::string sql, std::int64_t expected,
                                                        async::Duration limit = 120s) {
    const auto start = async::Clock::global().now();
    while (async::Clock::global().now() - start < limit) {
      if (co_await query_count(db, sql) == expected)
        co_return std::chrono::duration<double>(async::Clock::global().now() - start).count();
      co_await async::sleep(100ms);
    }
    co_return std::nullopt;
  }
  std::string insert_org(const std::string& id, const std::string& name) const {
    return "INSERT INTO organizations (id, workspace_id, name) VALUES ('" + id + "', '" + account_.id + "', '" + name +
           "')";
  }

  std::optional<e2ee::KeyBytes> root_;
};

TEST_F(ReplicaDevicesTest, EditsTravelBothWaysAndAnActivityHoldsThePassesBack) {
  run([this]() -> async::Task<void> {
    auto a = start(a_);
    auto b = start(b_);
    co_await exec_on(a.db, insert_org("org-1", "Acme"));
    a.service->request_replica_sync();
    EXPECT_TRUE((co_await until_count(b.db, "SELECT count(*) FROM organizations WHERE name = 'Acme'", 1)).has_value());

    co_await exec_on(b.db, "UPDATE organizations SET name = 'Acme Ltd' WHERE id = 'org-1'");
    b.service->request_replica_sync();
    EXPECT_TRUE(
        (co_await until_count(a.db, "SELECT count(*) FROM organizations WHERE name = 'Acme Ltd'", 1)).has_value());

    // A capture on A: A's passes wait for it, so its edit stays on A.
    a.service->register_rezavoviv_activity("capture", "meeting-1");
    co_await exec_on(a.db, insert_org("org-2", "Globex"));
    a.service->request_replica_sync();
    EXPECT_FALSE((co_await until_count(b.db, "SELECT count(*) FROM organizations WHERE id = 'org-2'", 1, 60s)).has_value());
    EXPECT_EQ(co_await query_count(a.db, "SELECT count(*) FROM e2ee_witness_pending"), 0);
    EXPECT_TRUE(a.service->remove_rezavoviv_activity("capture", "meeting-1"));
    a.service->raise_rezavoviv_activity_changed();
    EXPECT_TRUE((co_await until_count(b.db, "SELECT count(*) FROM organizations WHERE id = 'org-2'", 1)).has_value());

    co_await a.stop();
    co_await b.stop();
    co_await a.db.close();
    co_await b.db.close();
  }());
}

TEST_F(ReplicaDevicesTest, AServiceDroppedMidPublicationIsRebuiltFromItsDatabaseAndBothConverge) {
  run([this]() -> async::Task<void> {
    auto b = start(b_);
    {
      auto a = start(a_);
      co_await exec_on(a.db, insert_org("org-1", "Acme"));
      a.service->request_replica_sync();
      EXPECT_TRUE((co_await until_count(b.db, "SELECT count(*) FROM organizations", 1)).has_value());
      // The next publication stalls at the witness; A's service and tasks go while it hangs.
      const auto posts = requests_with("POST");
      const auto stall = proxy_->add_rule({.method = "POST"}, FaultProxy::Stall{});
      co_await exec_on(a.db, insert_org("org-2", "Globex"));
      a.service->request_replica_sync();
      // The clock stands still while a request is in flight: wait for the stalled one without it.
      for (int spins = 0; requests_with("POST") == posts && spins < 50'000'000; ++spins) co_await async::yield_now();
      EXPECT_EQ(requests_with("POST"), posts + 1);
      // What the runtime does when it drops the service: the current run is cancelled (its request
      // with it), then the tasks stop.
      a.service->replica_run_cancel();
      co_await a.stop();
      co_await a.db.close();
      proxy_->remove_rule(stall);
    }
    auto a = start(a_);  // a new service over the same database file
    a.service->request_replica_sync();
    EXPECT_TRUE((co_await until_count(b.db, "SELECT count(*) FROM organizations", 2)).has_value());
    // Nothing lost or doubled: every version A holds is witnessed once, and B holds the same rows.
    EXPECT_EQ(co_await query_count(a.db, "SELECT count(*) FROM e2ee_witness_pending"), 0);
    const auto records = co_await query_count(a.db, "SELECT count(*) FROM e2ee_local_state");
    EXPECT_EQ(co_await query_count(b.db, "SELECT count(*) FROM e2ee_witness_records"), records);
    EXPECT_EQ(co_await query_count(b.db, "SELECT count(*) FROM organizations WHERE name IN ('Acme', 'Globex')"), 2);
    co_await a.stop();
    co_await b.stop();
    co_await a.db.close();
    co_await b.db.close();
  }());
}

}  // namespace
}  // namespace db_sync
