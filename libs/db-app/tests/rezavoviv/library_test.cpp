#include "db-app/rezavoviv/library.hpp"

#include <string>
#include <vector>

#include "../fixture.hpp"

namespace db_app {
namespace {

constexpr const char* kRecoveryRows =
    "SELECT id || '=' || value_json FROM sync_state WHERE id IN ('rezavoviv_full_resync_pending', "
    "'rezavoviv_full_resync_recovery_v1', 'rezavoviv_full_resync_reset_applied', "
    "'rezavoviv_full_resync_receive_only_reset_applied') ORDER BY id";
// Each connection with the recovery rows saved for it ({} when none).
constexpr const char* kConnections =
    "SELECT account_user_id || ':' || active || ':' || coalesce((SELECT value_json FROM sync_state "
    "WHERE id = 'local_library_recovery:' || account_user_id), '{}') FROM local_library_connections "
    "ORDER BY account_user_id";

// A library "lib" with two attachments (one with an uploaded object), a transfer job of each kind
// and one of another workspace.
class LocalLibraryTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    migrate();
    const std::string sha(64, 'a');
    exec(R"(
INSERT INTO session_attachments (id, workspace_id, session_id, cloud_object_key, cloud_sync_enabled) VALUES
  ('att-1', 'lib', 's1', 'objects/att-1', 1),
  ('att-2', 'lib', 's1', '', 0),
  ('att-other', 'other', 's2', 'objects/other', 1);
INSERT INTO attachment_transfer_jobs (id, attachment_id, session_id, workspace_id, direction, expected_sha256, phase,
                                      attempt_count) VALUES
  ('job-queued', 'att-1', 's1', 'lib', 'upload', ')" + sha + R"(', 'queued', 0),
  ('job-retry', 'att-2', 's1', 'lib', 'upload', ')" + std::string(64, 'b') + R"(', 'retry_wait', 2),
  ('job-done', 'att-1', 's1', 'lib', 'upload', ')" + std::string(64, 'c') + R"(', 'completed', 1),
  ('job-other', 'att-other', 's2', 'other', 'upload', ')" + sha + R"(', 'queued', 0);
)");
  }

  void connect(const std::string& account) {
    auto written = local_library_connection_write(conn(), account, "lib");
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
  }

  bool switch_to(const std::string& account, const std::string& library = "lib") {
    exec("BEGIN IMMEDIATE");
    auto switched = local_library_switch(conn(), account, library);
    EXPECT_TRUE(switched.has_value()) << switched.error().to_string();
    exec("COMMIT");
    return switched.value_or(false);
  }

  std::vector<std::string> snapshot() {
    auto out = rows(kRecoveryRows);
    for (auto& row : rows(kConnections)) out.push_back(row);
    for (auto& row : rows("SELECT id || ':' || cloud_object_key || ':' || cloud_sync_enabled FROM session_attachments "
                          "ORDER BY id"))
      out.push_back(row);
    for (auto& row : rows("SELECT id || ':' || phase || ':' || attempt_count FROM attachment_transfer_jobs ORDER BY id"))
      out.push_back(row);
    return out;
  }
};

TEST_F(LocalLibraryTest, WriteSnapshotsAttachmentsOnceAndRefusesASecondLibrary) {
  connect("lib");    // the library's own account keeps the uploaded objects
  connect("acct-b");  // another account starts without them
  exec("UPDATE session_attachments SET cloud_sync_enabled = 0 WHERE id = 'att-1'");
  connect("acct-b");  // connected already: the snapshot is not refreshed
  EXPECT_EQ(rows("SELECT account_user_id || ':' || attachment_id || ':' || cloud_object_key || ':' || cloud_sync_enabled "
                 "FROM local_library_attachment_state ORDER BY 1"),
            (std::vector<std::string>{"acct-b:att-1::1", "acct-b:att-2::0", "lib:att-1:objects/att-1:1",
                                      "lib:att-2::0"}));
  EXPECT_EQ(rows(kConnections), (std::vector<std::string>{"acct-b:0:{}", "lib:0:{}"}));

  auto other = local_library_connection_write(conn(), "acct-b", "other");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().to_string(), "this local database is already bound to a different account");
  EXPECT_EQ(rows("SELECT count(*) FROM local_library_connections"), (std::vector<std::string>{"2"}));

  EXPECT_EQ(local_library_connection_exists(conn(), "acct-b", "lib"), true);
  EXPECT_EQ(local_library_connection_exists(conn(), "acct-b", "other"), false);
  EXPECT_EQ(local_library_workspace_exists(conn(), "lib"), true);
  EXPECT_EQ(local_library_workspace_exists(conn(), "acct-b"), false);
}

TEST_F(LocalLibraryTest, SwitchWithoutAConnectionOrToTheActiveAccountChangesNothing) {
  connect("acct-a");
  ASSERT_TRUE(switch_to("acct-a"));
  exec("INSERT INTO sync_state (id, value_json) VALUES ('rezavoviv_full_resync_pending', '\"g1\"')");
  const auto before = snapshot();
  EXPECT_FALSE(switch_to("acct-unknown"));
  EXPECT_FALSE(switch_to("acct-a", "other"));
  EXPECT_TRUE(switch_to("acct-a"));
  EXPECT_EQ(snapshot(), before);
}

TEST_F(LocalLibraryTest, SwitchCarriesEachAccountsRecoveryRowsByteForByte) {
  connect("acct-a");
  connect("acct-b");
  ASSERT_TRUE(switch_to("acct-b"));
  const std::string state = R"({"generation":"g \"quoted\" \\ back","phase":"need_clean_receive"})";
  exec("INSERT INTO sync_state (id, value_json) VALUES ('rezavoviv_full_resync_pending', '\"g-b\"'), "
       "('rezavoviv_full_resync_recovery_v1', '" + state + "')");
  // A saved row carried over from the connection's old column may name other ids: only the four come back.
  exec(R"(INSERT INTO sync_state (id, value_json) VALUES ('local_library_recovery:acct-a',
          '{"rezavoviv_full_resync_reset_applied":"\"g-a\"","rezavoviv_write_filter_version":"\"v\""}'))");

  ASSERT_TRUE(switch_to("acct-a"));
  EXPECT_EQ(rows(kRecoveryRows), (std::vector<std::string>{"rezavoviv_full_resync_reset_applied=\"g-a\""}));
  EXPECT_EQ(integer("SELECT count(*) FROM sync_state WHERE id = 'rezavoviv_write_filter_version'"), 0);
  const auto saved = text("SELECT value_json FROM sync_state WHERE id = 'local_library_recovery:acct-b'");
  EXPECT_EQ(saved, R"({"rezavoviv_full_resync_pending":"\"g-b\"","rezavoviv_full_resync_recovery_v1":")" +
                       std::string(R"({\"generation\":\"g \\\"quoted\\\" \\\\ back\",\"phase\":\"need_clean_receive\"})") +
                       "\"}");
  EXPECT_EQ(rows("SELECT account_user_id FROM local_library_connections WHERE active = 1"),
            (std::vector<std::string>{"acct-a"}));

  ASSERT_TRUE(switch_to("acct-b"));
  EXPECT_EQ(rows(kRecoveryRows), (std::vector<std::string>{"rezavoviv_full_resync_pending=\"g-b\"",
                                                           "rezavoviv_full_resync_recovery_v1=" + state}));
  EXPECT_EQ(text("SELECT value_json FROM sync_state WHERE id = 'local_library_recovery:acct-a'"),
            R"({"rezavoviv_full_resync_reset_applied":"\"g-a\""})");
}

TEST_F(LocalLibraryTest, SwitchWithNoOutgoingConnectionLeavesTheLiveRecoveryRows) {
  connect("acct-a");
  exec("INSERT INTO sync_state (id, value_json) VALUES ('rezavoviv_full_resync_pending', '\"g1\"'), "
       "('rezavoviv_full_resync_receive_only_reset_applied', '\"g1\"')");
  const auto before = rows(kRecoveryRows);
  ASSERT_TRUE(switch_to("acct-a"));
  EXPECT_EQ(rows(kRecoveryRows), before);
  EXPECT_EQ(rows(kConnections), (std::vector<std::string>{"acct-a:1:{}"}));
}

TEST_F(LocalLibraryTest, SwitchToTheLibrarysOwnAccountWithNoneActiveSavesAndRestoresAtOnce) {
  connect("lib");
  exec("INSERT INTO sync_state (id, value_json) VALUES ('rezavoviv_full_resync_pending', '\"g1\"')");
  ASSERT_TRUE(switch_to("lib"));
  EXPECT_EQ(rows(kRecoveryRows), (std::vector<std::string>{"rezavoviv_full_resync_pending=\"g1\""}));
  EXPECT_EQ(rows(kConnections), (std::vector<std::string>{R"(lib:1:{"rezavoviv_full_resync_pending":"\"g1\""})"}));
}

TEST_F(LocalLibraryTest, SwitchCompletesTheLibrarysTransfersAndInstallsTheAccountsAttachmentView) {
  connect("acct-a");
  exec("DELETE FROM local_library_attachment_state WHERE attachment_id = 'att-1'");
  exec("UPDATE local_library_attachment_state SET cloud_object_key = 'objects/a-2', cloud_sync_enabled = 1 "
       "WHERE account_user_id = 'acct-a' AND attachment_id = 'att-2'");
  exec("DELETE FROM e2ee_dirty_rows");
  ASSERT_TRUE(switch_to("acct-a"));
  EXPECT_EQ(rows("SELECT id || ':' || phase || ':' || attempt_count || ':' || (completed_at IS NOT NULL) "
                 "FROM attachment_transfer_jobs ORDER BY id"),
            (std::vector<std::string>{"job-done:completed:1:0", "job-other:queued:0:0", "job-queued:completed:1:1",
                                      "job-retry:completed:3:1"}));
  // att-1 had no state row for the account: no object, its switch kept.
  EXPECT_EQ(rows("SELECT id || ':' || cloud_object_key || ':' || cloud_sync_enabled FROM session_attachments ORDER BY id"),
            (std::vector<std::string>{"att-1::1", "att-2:objects/a-2:1", "att-other:objects/other:1"}));
  EXPECT_EQ(rows("SELECT attachment_id || ':' || cloud_object_key FROM local_library_attachment_state "
                 "WHERE account_user_id = 'acct-a' ORDER BY 1"),
            (std::vector<std::string>{"att-1:", "att-2:objects/a-2"}));
  EXPECT_EQ(rows("SELECT row_id FROM e2ee_dirty_rows WHERE table_name = 'session_attachments' AND workspace_id = 'lib' "
                 "ORDER BY row_id"),
            (std::vector<std::string>{"att-1", "att-2"}));
}

}  // namespace
}  // namespace db_app
