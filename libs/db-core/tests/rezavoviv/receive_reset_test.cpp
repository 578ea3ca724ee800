// The receive-cursor reset on a temp database with the sync extension: the verification's rules as a
// table, the reset committed with the runtime's remembered result cleared, and a write that does not
// stand (a trigger alters the settings under it) rolled back with the settings as they were.
#include <gtest/gtest.h>

#include "async/testing.hpp"
#include "db-core/rezavoviv/members.hpp"
#include "db-core/rezavoviv/open.hpp"
#include "db-core/rezavoviv/ops/recovery.hpp"
#include "db-core/rezavoviv/ops/schema.hpp"
#include "db-core/rezavoviv/ops/session.hpp"
#include "db-core/rezavoviv/ops/transport.hpp"
#include "test-support/temp_home.hpp"

namespace db_core::rezavoviv_ops {
namespace {

using async::Task;

TEST(ReceiveCursorReset, TheVerificationNamesTheFirstFault) {
  const SendCursorState before{.check_dbversion = "41", .check_seq = "3", .send_dbversion = "12", .send_seq = "2"};
  const SendCursorState reset{.check_dbversion = "0", .check_seq = "0", .send_dbversion = "12", .send_seq = "2"};
  constexpr const char* kNotPersisted = "receive cursor write did not persist";
  constexpr const char* kSendChanged = "outbound send cursor changed";
  struct Case {
    const char* name;
    SendCursorState before;
    SendCursorState after;
    const char* fault;  // null: the reset stands
  };
  auto with = [&](auto change) {
    SendCursorState after = reset;
    change(after);
    return after;
  };
  const std::vector<Case> cases{
      {"reset", before, reset, nullptr},
      {"no send cursor before or after", {}, with([](auto& a) { a.send_dbversion.reset(), a.send_seq.reset(); }), nullptr},
      {"check_dbversion absent", before, with([](auto& a) { a.check_dbversion.reset(); }), kNotPersisted},
      {"check_seq left", before, with([](auto& a) { a.check_seq = "3"; }), kNotPersisted},
      {"check_seq written as 00", before, with([](auto& a) { a.check_seq = "00"; }), kNotPersisted},
      {"check_dbversion with a space", before, with([](auto& a) { a.check_dbversion = "0 "; }), kNotPersisted},
      {"both faults: the write is named", before, with([](auto& a) { a.check_seq = "1", a.send_seq = "9"; }),
       kNotPersisted},
      {"send_seq moved", before, with([](auto& a) { a.send_seq = "9"; }), kSendChanged},
      {"send_dbversion appeared", {.check_dbversion = "5"}, with([](auto& a) { a.send_seq.reset(); }), kSendChanged},
      {"send_dbversion vanished", before, with([](auto& a) { a.send_dbversion.reset(); }), kSendChanged},
  };
  for (const auto& c : cases) {
    const auto fault = rezavoviv_receive_cursor_reset_fault(c.before, c.after);
    EXPECT_EQ(fault.value_or("(stands)"), c.fault ? c.fault : "(stands)") << c.name;
  }
}

// A pool with the extension and `e2ee_records` under it, its cursor somewhere past the beginning.
Task<Db> open_tracked(const test_support::TempHome& home) {
  DbCoreConfig settings{.max_connections = 2, .path = home.dir.path() / "laptop.db",
                        .rezavoviv = rezavoviv_sync_extension()};
  auto db = co_await db_core_connect(std::move(settings));
  EXPECT_TRUE(db.has_value()) << db.error().to_string();
  EXPECT_TRUE(co_await db->run([](Connection& c) {
    return c.execute("CREATE TABLE e2ee_records (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL DEFAULT '', payload TEXT)");
  }));
  {
    auto guard = co_await rezavoviv_lock_sync_connection(*db);
    const std::vector<::rezavoviv::RezavovivTableSpec> tables{{.table_name = "e2ee_records", .enabled = true}};
    EXPECT_TRUE(co_await rezavoviv_init_table(guard->connection(), tables, *sync_members(*db)->interrupt_handle));
    EXPECT_TRUE(co_await guard->connection().run([](Connection& c) {
      return c.execute("SELECT rezavoviv_set('check_dbversion', '41'), rezavoviv_set('check_seq', '3'), "
                       "rezavoviv_set('send_dbversion', '12'), rezavoviv_set('send_seq', '2')");
    }));
    rezavoviv_release_single_connection(*db, *guard);
  }
  co_return std::move(*db);
}

Task<SendCursorState> cursor(Db db) {
  auto guard = co_await rezavoviv_lock_sync_connection(db);
  auto state = co_await rezavoviv_send_cursor_state(guard->connection());
  rezavoviv_release_single_connection(db, *guard);
  EXPECT_TRUE(state.has_value());
  co_return state.value_or(SendCursorState{});
}

TEST(ReceiveCursorReset, ACommittedResetForgetsTheLastResultAndAFailedOneChangesNothing) {
  test_support::TempHome home;
  async::testing::run_paused([&]() -> Task<void> {
    auto db = co_await open_tracked(home);
    auto* members = sync_members(db);
    const SendCursorState moved{.check_dbversion = "41", .check_seq = "3", .send_dbversion = "12", .send_seq = "2"};
    const auto first = co_await cursor(db);
    EXPECT_EQ(first, moved);
    auto locks_free = [&] {
      return members->inner_lock.try_lock().has_value() && members->slot.lock.try_lock().has_value();
    };
    auto text = [](const Result<void>& r) { return r ? std::string("ok") : r.error().to_string(); };

    struct Case {
      const char* name;
      const char* trigger;  // run after the extension writes check_seq
      const char* error;
    };
    const std::vector<Case> cases{
        {"the receive position written back", "UPDATE rezavoviv_settings SET value = '7' WHERE key = 'check_seq'",
         "io error: rezavoviv receive cursor reset verification failed: receive cursor write did not persist"},
        {"the send position moved meanwhile", "UPDATE rezavoviv_settings SET value = '3' WHERE key = 'send_seq'",
         "io error: rezavoviv receive cursor reset verification failed: outbound send cursor changed"},
    };
    for (const auto& c : cases) {
      const auto meddle = [&](Connection& conn) {
        return conn.execute(std::string("CREATE TRIGGER meddle AFTER INSERT ON rezavoviv_settings WHEN NEW.key = "
                                        "'check_seq' BEGIN ") +
                            c.trigger + "; END");
      };
      EXPECT_TRUE(co_await db.run(meddle));
      EXPECT_EQ(text(co_await rezavoviv_receive_cursor_reset(db)), c.error) << c.name;
      const auto kept = co_await cursor(db);
      EXPECT_EQ(kept, moved) << c.name;
      EXPECT_TRUE(locks_free()) << c.name;
      EXPECT_TRUE(co_await db.run([](Connection& conn) { return conn.execute("DROP TRIGGER meddle"); }));
    }

    {
      std::lock_guard lock(members->runtime.mutex);
      members->runtime.state.last_sync = ::rezavoviv::NetworkResult{.receive = ::rezavoviv::NetworkReceiveResult{.chunks = 2}};
      members->runtime.state.last_sync_at_ms = 1000;
      members->runtime.state.consecutive_failures = 2;
    }
    EXPECT_EQ(text(co_await rezavoviv_receive_cursor_reset(db)), "ok");
    const SendCursorState reset{.check_dbversion = "0", .check_seq = "0", .send_dbversion = "12", .send_seq = "2"};
    const auto after = co_await cursor(db);
    EXPECT_EQ(after, reset);
    EXPECT_TRUE(locks_free());
    {
      std::lock_guard lock(members->runtime.mutex);
      EXPECT_EQ(members->runtime.state.last_sync, std::nullopt);
      EXPECT_EQ(members->runtime.state.last_sync_at_ms, std::nullopt);
      EXPECT_EQ(members->runtime.state.consecutive_failures, 2u);  // the failure history is not the position's
    }
    EXPECT_TRUE(co_await rezavoviv_pool_teardown(db));
    co_await db.close();
  }());
}

}  // namespace
}  // namespace db_core::rezavoviv_ops
