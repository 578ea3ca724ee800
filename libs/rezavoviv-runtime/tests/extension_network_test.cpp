// The runtime over two databases opened with the sync extension and the relay on 127.0.0.1: a manual
// pass of one sends a local change, a manual pass of the other receives it, each asking the hooks that
// the encrypted sync layer put in its handle's slot.
#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "db-core/connect.hpp"
#include "db-core/rezavoviv/open.hpp"
#include "rezavoviv-runtime/extension_network.hpp"
#include "fakes.hpp"
#include "sync-relay/relay.hpp"
#include "sync-relay/server.hpp"
#include "sync-relay/store.hpp"
#include "test-support/temp_home.hpp"

namespace rezavoviv_runtime {
namespace {

using async::Task;

constexpr const char* kRecords =
    "CREATE TABLE e2ee_records (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL DEFAULT '', payload TEXT)";

class ThroughTheRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    relay_.set_changes(true);
    port_ = runtime_.block_on(server_.listen("127.0.0.1", 0)).value();
    relay_.set_base_url("http://127.0.0.1:" + std::to_string(port_));
  }
  void TearDown() override { runtime_.block_on(server_.stop()); }

  RezavovivRuntimeConfig config() const {
    return {.connection_string = "http://127.0.0.1:" + std::to_string(port_) + "/db/" + account_.id,
            .auth = rezavoviv::RezavovivToken{account_.token},
            .tables = {{.table_name = "e2ee_records", .enabled = true}},
            .sync_interval_ms = 60000};
  }

  Task<db_core::Db> open_device(std::string name) {
    db_core::DbCoreConfig settings{.max_connections = 4, .path = home_.dir.path() / (name + ".db"),
                                   .rezavoviv = db_core::rezavoviv_ops::rezavoviv_sync_extension()};
    auto db = co_await db_core::db_core_connect(std::move(settings));
    EXPECT_TRUE(db.has_value()) << db.error().to_string();
    EXPECT_TRUE(co_await db->run([](db_core::Connection& c) { return c.execute(kRecords); }));
    co_return std::move(*db);
  }

  // A started runtime over the handle's own network and sync members, the hooks in the handle's slot.
  Task<std::shared_ptr<RezavovivRuntime>> start_runtime(const db_core::Db& db,
                                                        std::shared_ptr<testing::CountingHooks> hooks) {
    auto network = ExtensionNetwork::for_database(db);
    EXPECT_TRUE(network);
    db_core::rezavoviv_ops::rezavoviv_runtime_set_hooks(*db_core::rezavoviv_ops::sync_members(db), hooks);
    auto runtime = RezavovivRuntime::create({.network = network, .pool = db, .members = network->members()});
    EXPECT_TRUE(co_await runtime->configure(config()));
    auto started = co_await runtime->start();
    EXPECT_TRUE(started.has_value()) << started.error().to_string();
    co_return runtime;
  }

  test_support::TempHome home_;
  std::unique_ptr<sync_relay::Store> store_ = sync_relay::Store::open(home_.dir.path() / "relay").value();
  sync_relay::Relay relay_{*store_};
  sync_relay::NewAccount account_ = store_->add_account(std::nullopt, "me").value();
  async::Runtime runtime_{async::Runtime::Options{.threads = 2}};
  sync_relay::Server server_{relay_};
  std::uint16_t port_ = 0;
};

TEST_F(ThroughTheRelay, AManualPassSendsAChangeThatTheOtherDatabaseReceives) {
  runtime_.block_on([&]() -> Task<void> {
    auto laptop_db = co_await open_device("laptop");
    auto desktop_db = co_await open_device("desktop");
    EXPECT_FALSE(ExtensionNetwork::for_database(laptop_db) == nullptr);
    auto laptop_hooks = std::make_shared<testing::CountingHooks>();
    auto desktop_hooks = std::make_shared<testing::CountingHooks>();
    auto laptop = co_await start_runtime(laptop_db, laptop_hooks);
    auto desktop = co_await start_runtime(desktop_db, desktop_hooks);

    EXPECT_TRUE(co_await laptop_db.run([](db_core::Connection& c) {
      return c.execute("INSERT INTO e2ee_records (id, payload) VALUES ('a', 'pa'), ('b', 'pb')");
    }));
    auto sent = co_await laptop->sync_now();
    EXPECT_TRUE(sent.has_value()) << sent.error().to_string();
    auto received = co_await desktop->sync_now();
    EXPECT_TRUE(received.has_value()) << received.error().to_string();

    auto count = co_await desktop_db.run([](db_core::Connection& c) -> std::expected<std::int64_t, db_core::Error> {
      auto statement = c.prepare("SELECT COUNT(*) FROM e2ee_records");
      if (!statement) return std::unexpected(statement.error());
      if (auto row = statement->step(); !row) return std::unexpected(row.error());
      return statement->column_int64(0);
    });
    EXPECT_EQ(count.value_or(-1), 2);
    EXPECT_GE(laptop_hooks->before_sends.load(), 1) << "before-send is asked in every cycle";
    EXPECT_EQ(laptop_hooks->before_sends.load(), laptop_hooks->after_receives.load());
    EXPECT_GE(desktop_hooks->after_receives.load(), 1);

    auto status = co_await laptop->runtime_status();
    EXPECT_TRUE(status.has_value());
    if (status) {
      EXPECT_TRUE(status->extension_loaded);
      EXPECT_TRUE(status->running);
      EXPECT_EQ(status->has_unsent_changes, std::optional(false));
      EXPECT_FALSE(status->last_error) << *status->last_error;
      EXPECT_EQ(status->activity_log.back().trigger, RezavovivActivityTrigger::manual);
    }

    EXPECT_TRUE(co_await laptop->stop());
    EXPECT_TRUE(co_await desktop->stop());
    co_await laptop_db.close();
    co_await desktop_db.close();
  }());
}

}  // namespace
}  // namespace rezavoviv_runtime
