// The runtime over databases opened with the sync extension and the relay on 127.0.0.1: a manual pass of
// one sends a local change, a manual pass of the other receives it, each asking the hooks that the
// encrypted sync layer put in its handle's slot. Through a FaultProxy in front of the relay: refusals,
// outages, stalls, dropped replies and outboxes beyond the send limit.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "rezavoviv/result_judgement.hpp"
#include "test-support/fault_proxy.hpp"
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

  std::string relay_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  RezavovivRuntimeConfig config(std::string base = {}) const {
    if (base.empty()) base = relay_url();
    return {.connection_string = base + "/db/" + account_.id,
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
                                                        std::shared_ptr<testing::CountingHooks> hooks,
                                                        std::string base = {}) {
    auto network = ExtensionNetwork::for_database(db);
    EXPECT_TRUE(network);
    db_core::rezavoviv_ops::rezavoviv_runtime_set_hooks(*db_core::rezavoviv_ops::sync_members(db), hooks);
    auto runtime = RezavovivRuntime::create({.network = network, .pool = db, .members = network->members()});
    EXPECT_TRUE(co_await runtime->configure(config(std::move(base))));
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


using Proxy = test_support::FaultProxy;
using namespace std::chrono_literals;

Task<std::int64_t> count_records(const db_core::Db& db) {
  auto count = co_await db.run([](db_core::Connection& c) -> std::expected<std::int64_t, db_core::Error> {
    auto statement = c.prepare("SELECT COUNT(*) FROM e2ee_records");
    if (!statement) return std::unexpected(statement.error());
    if (auto row = statement->step(); !row) return std::unexpected(row.error());
    return statement->column_int64(0);
  });
  co_return count.value_or(-1);
}

// Polls the state record until `done` holds or 10 s pass.
template <class F>
Task<bool> eventually(RezavovivRuntime& runtime, F done) {
  for (int i = 0; i < 400; ++i) {
    if (with_state(runtime.state(), done)) co_return true;
    co_await async::sleep(25ms);
  }
  co_return false;
}

TEST_F(ThroughTheRelay, ARefusalHaltsTheLoopAsAuthAndAnOutageBacksOff) {
  struct Case {
    unsigned status;
    rezavoviv::RezavovivErrorKind kind;
    bool running;
  };
  for (const auto& c : {Case{401, rezavoviv::RezavovivErrorKind::auth, false},
                        Case{503, rezavoviv::RezavovivErrorKind::transient, true}}) {
    runtime_.block_on([&]() -> Task<void> {
      Proxy proxy(relay_url());
      proxy.add_rule({.method = "GET", .path_prefix = "/db/"}, Proxy::Answer{.status = c.status});
      auto db = co_await open_device("refused-" + std::to_string(c.status));
      auto runtime = co_await start_runtime(db, std::make_shared<testing::CountingHooks>(), proxy.url());
      // The first background pass runs at once; its receive is refused.
      EXPECT_TRUE(co_await eventually(*runtime, [](RezavovivRuntimeState& s) { return s.consecutive_failures > 0; }));
      co_await async::sleep(100ms);
      const auto state = testing::observe(runtime->state()).state;
      EXPECT_EQ(state.last_error_kind, std::optional(c.kind)) << c.status;
      EXPECT_EQ(state.running, c.running) << c.status << ": a transient failure waits out its back-off";
      EXPECT_EQ(state.consecutive_failures, 1u) << c.status;
      EXPECT_EQ(state.last_error->find(account_.token), std::string::npos);
      EXPECT_TRUE(co_await runtime->stop());
      co_await db.close();
    }());
  }
}

TEST_F(ThroughTheRelay, AStopCutsAStalledPassShortAndALifecycleInterruptIsNoFailure) {
  runtime_.block_on([&]() -> Task<void> {
    Proxy proxy(relay_url());
    auto db = co_await open_device("stalled");
    auto runtime = co_await start_runtime(db, std::make_shared<testing::CountingHooks>(), proxy.url());
    EXPECT_TRUE(co_await eventually(*runtime, [](RezavovivRuntimeState& s) { return s.last_sync_at_ms.has_value(); }));

    // A manual pass whose receive the relay never answers, then a stop: the stop asks the pass to yield
    // and interrupts its statement; the pass ends as nothing ran, and nothing counts as failed.
    proxy.add_rule({.method = "GET", .path_prefix = "/db/"}, Proxy::Stall{});
    const auto log_before = testing::observe(runtime->state()).state.activity_log.size();
    const auto requests_before = proxy.requests().size();
    auto manual = async::spawn(runtime->sync_now());
    while (proxy.requests().size() == requests_before) co_await async::sleep(5ms);
    const auto asked = async::Clock::global().now();
    auto stopped = co_await runtime->stop();
    const auto took = async::Clock::global().now() - asked;
    EXPECT_TRUE(stopped.has_value());
    EXPECT_LT(took, kStopLimit) << "the stall was cut short, not waited out";
    std::cout << "stop during a stalled receive returned after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    auto result = co_await manual.join();
    EXPECT_TRUE(result && result->has_value()) << (result && !*result ? (*result).error().to_string() : "");
    if (result && *result) {
      EXPECT_FALSE((*result)->send || (*result)->receive) << "an interrupted pass answers {}";
    }
    const auto state = testing::observe(runtime->state()).state;
    EXPECT_EQ(state.consecutive_failures, 0u);
    EXPECT_EQ(state.activity_log.size(), log_before) << "no failed entry";
    co_await db.close();
  }());
}

TEST_F(ThroughTheRelay, ADroppedSendReplyIsReconciledWithTheRelayWithoutASecondSend) {
  runtime_.block_on([&]() -> Task<void> {
    Proxy proxy(relay_url());
    auto laptop_db = co_await open_device("dropping-laptop");
    auto desktop_db = co_await open_device("dropping-desktop");
    auto laptop = co_await start_runtime(laptop_db, std::make_shared<testing::CountingHooks>(), proxy.url());
    auto desktop = co_await start_runtime(desktop_db, std::make_shared<testing::CountingHooks>());
    EXPECT_TRUE(co_await eventually(*laptop, [](RezavovivRuntimeState& s) { return s.last_sync_at_ms.has_value(); }));

    EXPECT_TRUE(co_await laptop_db.run(
        [](db_core::Connection& c) { return c.execute("INSERT INTO e2ee_records (id, payload) VALUES ('d', 'pd')"); }));
    // The relay stores the changes; its reply never reaches the laptop.
    proxy.add_rule({.method = "POST", .path_prefix = "/db/", .times = 1}, Proxy::Drop{});
    auto sent = co_await laptop->sync_now();
    EXPECT_TRUE(sent.has_value()) << sent.error().to_string();
    if (sent) {
      EXPECT_TRUE(sent->send && rezavoviv::send_status_is(*sent->send, "synced")) << "the status read confirms the send";
    }
    std::size_t posts = 0;
    for (const auto& request : proxy.requests()) posts += request.method == "POST" ? 1 : 0;
    EXPECT_EQ(posts, 1u) << "reconciled, not sent again";
    EXPECT_TRUE(co_await desktop->sync_now());
    EXPECT_EQ(co_await count_records(desktop_db), 1);
    EXPECT_TRUE(co_await laptop->stop());
    EXPECT_TRUE(co_await desktop->stop());
    co_await laptop_db.close();
    co_await desktop_db.close();
  }());
}

TEST_F(ThroughTheRelay, AnOutboxBeyondTheSendLimitGoesInBoundedPrefixesOrFailsWithTheLimits) {
  // 4200 rows, each its own version: more changes than one payload may hold (4096 rows), sent a prefix
  // at a time. One version of 34 MB: beyond the byte limit, which a single version cannot get under.
  struct Case {
    const char* name;
    bool one_transaction;
  };
  for (const auto& c : {Case{"one version per row", false}, Case{"one version beyond the byte limit", true}}) {
    runtime_.block_on([&]() -> Task<void> {
      auto db = co_await open_device(std::string("outbox-") + (c.one_transaction ? "one" : "many"));
      auto runtime = co_await start_runtime(db, std::make_shared<testing::CountingHooks>());
      EXPECT_TRUE(co_await runtime->stop());  // manual passes only
      EXPECT_TRUE(co_await runtime->configure_and_connect(config()));
      EXPECT_TRUE(co_await db.run([one = c.one_transaction](db_core::Connection& c) -> std::expected<void, db_core::Error> {
        if (one) return c.execute("INSERT INTO e2ee_records (id, payload) VALUES ('big', printf('%.*c', 34000000, 'x'))");
        if (auto fast = c.execute("PRAGMA synchronous = OFF"); !fast) return fast;
        for (int i = 0; i < 4200; ++i) {
          auto sql = "INSERT INTO e2ee_records (id, payload) VALUES ('r" + std::to_string(i) + "', 'p')";
          if (auto inserted = c.execute(sql); !inserted) return inserted;
        }
        return {};
      }));
      auto first = co_await runtime->sync_now();
      if (c.one_transaction) {
        EXPECT_FALSE(first.has_value()) << c.name;
        if (!first) {
          EXPECT_TRUE(first.error().to_string().starts_with(
              "rezavoviv outbound payload exceeds the safe send limit: observed "))
              << first.error().to_string();
        }
      } else {
        EXPECT_TRUE(first.has_value()) << c.name << ": " << (first ? "" : first.error().to_string());
        if (first) {
          EXPECT_TRUE(first->send && first->send->chunks > 0);
          // A prefix is not the whole outbox: the pass says so, and the loop comes back for the rest.
          EXPECT_TRUE(first->send && first->send->status != "synced") << (first->send ? first->send->status : "");
          EXPECT_EQ(testing::observe(runtime->state()).state.has_unsent_changes, std::optional(true));
        }
        int sending_passes = 1;
        for (int pass = 0; pass < 6; ++pass) {
          auto next = co_await runtime->sync_now();
          EXPECT_TRUE(next.has_value());
          if (!next || !next->send) break;
          ++sending_passes;
        }
        EXPECT_GE(sending_passes, 2) << "more than one bounded payload";
        EXPECT_LT(sending_passes, 6) << "the outbox drains in a few bounded passes";
        EXPECT_EQ(testing::observe(runtime->state()).state.has_unsent_changes, std::optional(false));
        auto status = co_await runtime->runtime_status();
        EXPECT_TRUE(status && status->last_error == std::nullopt);
      }
      EXPECT_TRUE(co_await runtime->stop());
      co_await db.close();
    }());
  }
}

}  // namespace
}  // namespace rezavoviv_runtime
