// The move from plain sync to the encrypted replica on a migrated app.db opened with the sync
// extension, the relay in process as the witness: tracked tables retired after their changes are
// sealed, the clean-up's savepoint never left open, and the input checks that come before any I/O.
#include <gtest/gtest.h>

#include <async/runtime.hpp>
#include <db-core/rezavoviv/members.hpp>
#include <db-core/rezavoviv/ops/schema.hpp>
#include <e2ee/keys.hpp>
#include <sync-relay/relay.hpp>
#include <sync-relay/server.hpp>
#include <sync-relay/store.hpp>

#include "db-plugin/e2ee_full_resync.hpp"
#include "db-sync/witness/client.hpp"
#include "fixture.hpp"

namespace db_plugin {
namespace {

namespace ops = db_core::rezavoviv_ops;

struct Relay {
  test_support::TempDir dir;
  std::unique_ptr<sync_relay::Store> store = sync_relay::Store::open(dir.path() / "relay").value();
  sync_relay::Relay relay{*store};
  sync_relay::NewAccount account = store->add_account(std::nullopt, "laptop").value();
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
  sync_relay::Server server{relay};
  std::uint16_t port = runtime.block_on(server.listen("127.0.0.1", 0)).value();

  ~Relay() { runtime.block_on(server.stop()); }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port) + "/witness/" + account.id; }
};

class FullResyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = std::make_shared<DbRuntime>(*database_.db);
    ASSERT_TRUE(database_.run(db_runtime_ready(runtime_)).has_value());
    db_sync::WorkspaceKeyRings rings;
    rings.emplace(relay_.account.id, e2ee::WorkspaceKeyRing{*e2ee::e2ee_workspace_key_generate(), {}});
    rings_ = std::make_shared<const db_sync::WorkspaceKeyRings>(std::move(rings));
    witnesses_.emplace(relay_.account.id,
                       db_sync::witness_endpoint_validate({relay_.endpoint(), relay_.account.token}, relay_.account.id).value());
  }

  void exec(const std::string& sql) {
    auto done = database_.run(database_.db->run([&](db_core::Connection& conn) { return conn.execute(sql); }));
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().to_string();
  }
  std::int64_t count(const std::string& sql) {
    auto read = database_.run(database_.db->run([&](db_core::Connection& conn) -> std::expected<std::int64_t, db_core::Error> {
      auto stmt = conn.prepare(sql);
      if (!stmt) return std::unexpected(stmt.error());
      if (auto row = stmt->step(); !row) return std::unexpected(row.error());
      return stmt->column_int64(0);
    }));
    EXPECT_TRUE(read.has_value()) << sql;
    return read.value_or(-1);
  }
  void track(std::vector<std::string> tables) {
    auto done = database_.run([](db_core::Db db, std::vector<std::string> tables) -> async::Task<bool> {
      auto conn = co_await db.acquire();
      std::vector<rezavoviv::RezavovivTableSpec> specs;
      for (auto& t : tables) specs.push_back({.table_name = t, .enabled = true});
      auto init = co_await ops::rezavoviv_init_table(*conn, specs, *ops::sync_members(db)->interrupt_handle);
      EXPECT_TRUE(init.has_value()) << init.error().to_string();
      co_return init.has_value();
    }(*database_.db, std::move(tables)));
    ASSERT_TRUE(done);
  }
  bool tracked(std::string table) {
    return database_.run([](db_core::Db db, std::string table) -> async::Task<bool> {
      auto conn = co_await db.acquire();
      co_return (co_await ops::rezavoviv_ask_is_enabled(*conn, table)).value_or(false);
    }(*database_.db, std::move(table)));
  }
  std::string resync(db_sync::WitnessClients witnesses, db_sync::SharedKeyRings rings, db_sync::CancelSignal cancel = {}) {
    auto done = database_.run(e2ee_full_resync(runtime_, std::move(witnesses), std::move(rings), std::move(cancel)));
    return done ? "ok" : done.error().to_string();
  }

  Relay relay_;
  testing::Database database_{{}, true};
  std::shared_ptr<DbRuntime> runtime_;
  db_sync::SharedKeyRings rings_;
  db_sync::WitnessClients witnesses_;
};

TEST_F(FullResyncTest, RefusesMismatchedInputsAndACancelledRunBeforeAnyStatement) {
  track({"organizations"});
  db_sync::CancelSignal cancelled;
  cancelled.cancel();
  auto other = witnesses_;
  other.emplace("3f2504e0-4f89-11d3-9a0c-0305e82c3301", witnesses_.begin()->second);
  struct Case {
    const char* name;
    db_sync::WitnessClients witnesses;
    db_sync::SharedKeyRings rings;
    bool cancelled;
    const char* error;
  };
  const Case cases[] = {
      {"no workspace", {}, nullptr, false, "E2EE freshness witnesses do not match configured workspaces"},
      {"a witness without a workspace", other, rings_, false, "E2EE freshness witnesses do not match configured workspaces"},
      {"cancelled", witnesses_, rings_, true, "E2EE witness request cancelled"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resync(c.witnesses, c.rings, c.cancelled ? cancelled : db_sync::CancelSignal{}), c.error) << c.name;
    EXPECT_TRUE(tracked("organizations")) << c.name;
  }
  const auto head = relay_.store->head(relay_.account.id);
  EXPECT_TRUE(!head || head->head_sequence == 0);
}

TEST_F(FullResyncTest, SealsPendingChangesRetiresTheTrackedTablesAndInitialisesTheWitness) {
  track({"organizations", "transcripts"});
  exec("INSERT INTO organizations (id, workspace_id, name) VALUES ('org-1', '" + relay_.account.id + "', 'Acme')");
  ASSERT_GT(count("SELECT count(*) FROM e2ee_dirty_rows"), 0);
  ASSERT_EQ(resync(witnesses_, rings_), "ok");
  EXPECT_FALSE(tracked("organizations"));
  EXPECT_FALSE(tracked("transcripts"));
  EXPECT_EQ(count("SELECT count(*) FROM e2ee_dirty_rows"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM e2ee_witness_pending"), 0);
  EXPECT_EQ(static_cast<std::int64_t>(relay_.store->head(relay_.account.id)->head_sequence),
            count("SELECT count(*) FROM e2ee_local_state"));
  // Repeated: nothing tracked is left, the witness is joined at its cursor.
  EXPECT_EQ(resync(witnesses_, rings_), "ok");
}

TEST_F(FullResyncTest, AFailedCleanUpRollsItsSavepointBackAndLeavesTheTableTracked) {
  track({"organizations"});
  auto outcome = database_.run([](db_core::Db db) -> async::Task<std::pair<std::string, bool>> {
    auto& handle = *ops::sync_members(db)->interrupt_handle;
    auto holder = co_await db.acquire();
    auto other = co_await handle.arm(*holder);  // another interruptible call is under way
    auto conn = co_await db.acquire();
    auto cleaned = co_await rezavoviv_cleanup_table(*conn, handle, "organizations");
    (void)co_await handle.disarm(std::move(*other), *holder);
    const auto open = [](db_core::Connection& c) -> std::expected<bool, db_core::Error> { return c.in_transaction(); };
    auto in_transaction = co_await conn->run(open);
    co_return std::pair{cleaned ? std::string("ok") : cleaned.error().to_string(), in_transaction.value_or(true)};
  }(*database_.db));
  EXPECT_EQ(outcome.first, "db_core error: encountered unexpected or invalid data: another RezavOviv network operation is already interruptible");
  EXPECT_FALSE(outcome.second);
  EXPECT_TRUE(tracked("organizations"));
}

}  // namespace
}  // namespace db_plugin
