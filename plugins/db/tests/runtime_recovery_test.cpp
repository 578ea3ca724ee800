// The recovery's guards and its start for an oversized outbox on a migrated app.db: the tracked-table
// check and its texts, the cancellation of both sources, the filter's currency and the marking of a
// generation with its recovery state.
#include <gtest/gtest.h>

#include <db-app/rezavoviv/binding.hpp>
#include <db-app/rezavoviv/resync_start.hpp>
#include <e2ee/keys.hpp>

#include "db-plugin/runtime/recovery.hpp"
#include "fixture.hpp"

namespace db_plugin {
namespace {

constexpr const char* kAccount = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

class RuntimeRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = std::make_shared<DbRuntime>(*database_.db);
    ASSERT_TRUE(database_.run(db_runtime_ready(runtime_)).has_value());
  }
  void exec(const std::string& sql) {
    auto done = database_.run(database_.db->run([&](db_core::Connection& conn) { return conn.execute(sql); }));
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().to_string();
  }
  std::string text(const std::string& sql) {
    auto read = database_.run(database_.db->run([&](db_core::Connection& conn) -> std::expected<std::string, db_core::Error> {
      auto stmt = conn.prepare(sql);
      if (!stmt) return std::unexpected(stmt.error());
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      return *row ? stmt->column_text(0) : std::string("(none)");
    }));
    return read.value_or("(error)");
  }
  // The extension's settings table as it records tracked tables.
  void track(const std::vector<std::string>& tables) {
    exec("CREATE TABLE IF NOT EXISTS rezavoviv_table_settings (tbl_name TEXT, col_name TEXT, key TEXT, value TEXT)");
    exec("DELETE FROM rezavoviv_table_settings");
    for (const auto& t : tables) exec("INSERT INTO rezavoviv_table_settings VALUES ('" + t + "', '*', 'algo', 'cls')");
  }
  std::string tables(RecoveryCancellation cancel = RecoveryCancellation(db_sync::CancelSignal{})) {
    auto checked = database_.run(rezavoviv_recovery_tables(cancel, *database_.db));
    return checked ? "ok" : checked.error().to_string();
  }

  testing::Database database_;
  std::shared_ptr<DbRuntime> runtime_;
};

TEST_F(RuntimeRecoveryTest, OnlyARecoveryThatCanDiscardNothingButEncryptedRecordsMayGoOn) {
  EXPECT_EQ(tables(), "RezavOviv recovery requires an initialized encrypted replica");
  struct Case {
    std::vector<std::string> tracked;
    const char* answer;
  };
  const Case cases[] = {
      {{"e2ee_records"}, "ok"},
      {{"e2ee_records", "humans"}, "RezavOviv recovery can only discard e2ee_records; tracked tables: e2ee_records, humans"},
      {{"E2EE_records"}, "RezavOviv recovery can only discard e2ee_records; tracked tables: E2EE_records"},
      {{}, "RezavOviv recovery can only discard e2ee_records; tracked tables: "},
  };
  for (const auto& c : cases) {
    track(c.tracked);
    EXPECT_EQ(tables(), c.answer);
  }
  auto flag = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(tables(RecoveryCancellation(flag)), "RezavOviv recovery cancelled");
  flag->store(false);
  track({"e2ee_records"});
  EXPECT_EQ(tables(RecoveryCancellation(flag)), "ok");
  db_sync::CancelSignal token;
  token.cancel();
  EXPECT_EQ(tables(RecoveryCancellation(token)), "E2EE witness request cancelled");
}

TEST_F(RuntimeRecoveryTest, TheFilterIsCurrentWithTheListTheMarkerAndEveryEnabledTableFiltered) {
  const auto current = [&] { return database_.run(rezavoviv_write_filter_current(*database_.db, kAccount)).value(); };
  track({"e2ee_records"});
  EXPECT_FALSE(current());
  exec("INSERT INTO rezavoviv_writable_workspaces VALUES ('" + std::string(kAccount) + "')");
  exec("INSERT OR REPLACE INTO sync_state (id, value_json) VALUES ('rezavoviv_write_filter_version', "
       "'\"writable-workspaces-v1\"')");
  EXPECT_FALSE(current());  // e2ee_records carries no filter yet
  exec("INSERT INTO rezavoviv_table_settings VALUES ('e2ee_records', '*', 'filter', '" +
       std::string(db_app::kRezavovivWriteFilter) + "')");
  EXPECT_TRUE(current());
  EXPECT_EQ(database_.run(rezavoviv_write_filter_current(*database_.db, " ")).error().to_string(), "workspace ID is invalid");
}

TEST_F(RuntimeRecoveryTest, AnOutboxRecoveryMarksItsGenerationAndCreatesItsStateOnce) {
  track({"e2ee_records"});
  auto claimed = database_.run(database_.db->run([](db_core::Connection& conn) {
    return db_app::rezavoviv_workspace_claim(conn, kAccount, db_sync::CancelSignal{});
  }));
  ASSERT_TRUE(claimed.has_value());
  const auto key = *e2ee::e2ee_workspace_key_generate();
  const auto begin = [&](RecoveryCancellation cancel) {
    auto begun = database_.run(rezavoviv_outbox_recovery_begin(*database_.db, cancel, kAccount, kAccount, key.clone()));
    return begun ? *begun : "error: " + begun.error().to_string();
  };
  db_sync::CancelSignal cancelled;
  cancelled.cancel();
  EXPECT_EQ(begin(RecoveryCancellation(cancelled)), "error: E2EE witness request cancelled");
  EXPECT_EQ(text("SELECT count(*) FROM sync_state WHERE id LIKE 'rezavoviv_full_resync_%'"), "0");

  const auto generation = begin(RecoveryCancellation(db_sync::CancelSignal{}));
  ASSERT_EQ(generation.size(), 36u) << generation;
  EXPECT_EQ(text("SELECT value_json FROM sync_state WHERE id = 'rezavoviv_full_resync_pending'"), "\"" + generation + "\"");
  EXPECT_EQ(text("SELECT json_extract(value_json, '$.phase') FROM sync_state WHERE id = 'rezavoviv_full_resync_recovery_v1'"),
            "need_first_logout");
  EXPECT_EQ(begin(RecoveryCancellation(db_sync::CancelSignal{})), generation);  // resumed, not restarted

  track({"e2ee_records", "sessions"});
  EXPECT_EQ(begin(RecoveryCancellation(db_sync::CancelSignal{})),
            "error: RezavOviv recovery can only discard e2ee_records; tracked tables: e2ee_records, sessions");
}

}  // namespace
}  // namespace db_plugin
