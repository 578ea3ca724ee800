#include "db-migrate/checksum.hpp"
#include "earlier_checksums.hpp"
#include "earlier_scripts.hpp"
#include "fixture.hpp"
#include "runner_steps.hpp"

namespace db_app::testing {
namespace {

using RepairsTest = DatabaseTest;

void record(DatabaseTest& t, std::int64_t version, std::string_view script) {
  t.exec("INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) VALUES (" +
         std::to_string(version) + ", 'earlier', 1, x'" +
         db_migrate::hex_lower(db_migrate::sha384_digest(script)) + "', 0)");
}

TEST_F(RepairsTest, ConstantsMatchTheirEarlierTextsAndTheCurrentScript) {
  EXPECT_EQ(db_migrate::hex_lower(db_migrate::sha384_digest(kEarlierSharedSessionCacheScript)),
            detail::kEarlierSharedSessionCacheChecksum);
  EXPECT_EQ(db_migrate::hex_lower(db_migrate::sha384_digest(kEarlierTransferJobsScript)),
            detail::kEarlierTransferJobsChecksum);
  exec(std::string(app_migration_script(20260717150000)));
  EXPECT_EQ(*detail::attachment_transfer_jobs_fingerprint(conn()), detail::kCurrentTransferJobsFingerprint);
}

TEST_F(RepairsTest, EarlierTransferJobsTextIsRepairedInPlace) {
  apply_prefix(22);
  exec(std::string(kEarlierTransferJobsScript));
  record(*this, 20260717150000, kEarlierTransferJobsScript);
  exec("INSERT INTO attachment_transfer_jobs (id, attachment_id, session_id, workspace_id, direction, expected_sha256, "
       "object_key) VALUES ('j', 'a', 's', 'w', 'delete', '" + std::string(64, 'a') + "', 'k')");
  migrate();
  EXPECT_EQ(*detail::attachment_transfer_jobs_fingerprint(conn()), detail::kCurrentTransferJobsFingerprint);
  EXPECT_EQ(integer("SELECT count(*) FROM attachment_transfer_jobs"), 1);
  migrate();
}

TEST_F(RepairsTest, TransferJobsWithAnUnexpectedIndexAreLeftAlone) {
  apply_prefix(22);
  exec(std::string(kEarlierTransferJobsScript) + "CREATE INDEX extra ON attachment_transfer_jobs (phase);");
  record(*this, 20260717150000, kEarlierTransferJobsScript);
  auto migrated = run_app_migrations(conn(), false, nullptr);
  ASSERT_FALSE(migrated.has_value());
  EXPECT_EQ(migrated.error().to_string(), "attachment-transfer jobs migration has an unexpected schema");
  EXPECT_EQ(text("SELECT lower(hex(checksum)) FROM _sqlx_migrations WHERE version = 20260717150000"),
            detail::kEarlierTransferJobsChecksum);
}

TEST_F(RepairsTest, EarlierSharedSessionCacheIsRebuilt) {
  apply_prefix(17);
  exec(std::string(kEarlierSharedSessionCacheScript));
  record(*this, 20260716173000, kEarlierSharedSessionCacheScript);
  exec("INSERT INTO shared_session_cache (share_id, workspace_id, session_id, content_revision, access_version, "
       "published_at) VALUES ('sh', 'w', 's', 1, 1, 'p')");
  migrate();
  EXPECT_EQ(integer("SELECT count(*) FROM pragma_table_info('shared_session_cache') WHERE name IN "
                    "('viewer_user_id', 'attachments_json', 'web_editable')"),
            3);
  EXPECT_EQ(integer("SELECT count(*) FROM shared_session_cache"), 0);

  exec("UPDATE _sqlx_migrations SET checksum = x'0102' WHERE version = 20260716173000");
  auto migrated = run_app_migrations(conn(), false, nullptr);
  ASSERT_FALSE(migrated.has_value());
  EXPECT_EQ(migrated.error().to_string(), "shared-session cache migration has an unknown checksum");
}

// An earlier cache table whose shape, or whose columns against the recorded migrations that add them,
// is not what the earlier text and those migrations leave is refused: the file stays as it was, its
// cached row and the earlier checksum included.
TEST_F(RepairsTest, AnEarlierSharedSessionCacheOfAnotherShapeOrHistoryIsRefused) {
  constexpr std::int64_t kAttachments = 20260717172000;
  constexpr std::int64_t kWebEdits = 20260717190000;
  const std::string schema = "legacy shared-session cache migration has an unexpected schema";
  const std::string history = "legacy shared-session cache migration history does not match its schema";
  const std::string earlier(kEarlierSharedSessionCacheScript);
  const std::string add_attachments = "ALTER TABLE shared_session_cache ADD COLUMN attachments_json TEXT;";
  const std::string three_web_edit_columns =
      "ALTER TABLE shared_session_cache ADD COLUMN web_editable INTEGER;"
      "ALTER TABLE shared_session_cache ADD COLUMN web_edit_base_content_revision INTEGER;"
      "ALTER TABLE shared_session_cache ADD COLUMN web_edit_base_title TEXT;";
  struct Case {
    const char* name;
    std::string table;  // the cache table as the file holds it (none when empty)
    std::vector<std::int64_t> recorded;
    const std::string& refusal;
  };
  const Case cases[] = {
      {"no cache table", "", {}, schema},
      {"a viewer column", earlier + "ALTER TABLE shared_session_cache ADD COLUMN viewer_user_id TEXT;", {}, schema},
      {"keyed by workspace first",
       "CREATE TABLE shared_session_cache (workspace_id TEXT NOT NULL, share_id TEXT NOT NULL, session_id TEXT, "
       "content_revision INTEGER, access_version INTEGER, published_at TEXT, PRIMARY KEY (workspace_id, share_id));",
       {},
       schema},
      {"attachments recorded, no column", earlier, {kAttachments}, history},
      {"the attachments column, not recorded", earlier + add_attachments, {}, history},
      {"web edits recorded, three of four columns", earlier + add_attachments + three_web_edit_columns,
       {kAttachments, kWebEdits}, history},
      {"a web-edit column, not recorded", earlier + "ALTER TABLE shared_session_cache ADD COLUMN web_editable INTEGER;",
       {}, history},
  };
  apply_prefix(17);
  record(*this, 20260716173000, kEarlierSharedSessionCacheScript);
  for (const auto& c : cases) {
    exec("DROP TABLE IF EXISTS shared_session_cache; DELETE FROM _sqlx_migrations WHERE version IN (" +
         std::to_string(kAttachments) + ", " + std::to_string(kWebEdits) + ")");
    for (const auto version : c.recorded) record(*this, version, app_migration_script(version));
    if (!c.table.empty())
      exec(c.table + "INSERT INTO shared_session_cache (share_id, workspace_id, session_id, content_revision, "
                     "access_version, published_at) VALUES ('sh', 'w', 's', 1, 1, 'p')");

    auto migrated = run_app_migrations(conn(), false, nullptr);
    ASSERT_FALSE(migrated.has_value()) << c.name;
    EXPECT_EQ(migrated.error().to_string(), c.refusal) << c.name;
    EXPECT_EQ(text("SELECT lower(hex(checksum)) FROM _sqlx_migrations WHERE version = 20260716173000"),
              detail::kEarlierSharedSessionCacheChecksum)
        << c.name;
    if (!c.table.empty()) {
      EXPECT_EQ(integer("SELECT count(*) FROM shared_session_cache"), 1) << c.name;
    }
  }
}

TEST_F(RepairsTest, PayloadHashGroupAppliesFourMigrationsTogether) {
  apply_prefix(55);
  exec("INSERT INTO e2ee_records (id, workspace_id, payload) VALUES ('R', 'W', 'C')");
  std::vector<ProgressReport> reports;
  ProgressReceiver receiver = [&](const ProgressReport& r) { reports.push_back(r); };
  ASSERT_TRUE(run_app_migrations(conn(), false, &receiver).has_value());
  ASSERT_GE(reports.size(), 5u);
  EXPECT_EQ(reports[0], (ProgressReport{1, 4, MigrationPhase::migrating_database}));
  EXPECT_EQ(reports[3], (ProgressReport{4, 4, MigrationPhase::migrating_database}));
  EXPECT_EQ(reports[4], (ProgressReport{std::nullopt, std::nullopt, MigrationPhase::preparing_database}));
  EXPECT_EQ(integer("SELECT count(*) FROM _sqlx_migrations WHERE version BETWEEN 20260815100300 AND 20260816100100 "
                    "AND execution_time = 0"),
            4);
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_replica_payload_hashes WHERE record_id = 'R'"), 1);
}

TEST_F(RepairsTest, CompletionFinishesAFileThatLostTheColumn) {
  apply_prefix(58);
  // What an earlier build left behind: the first half of migration 59 without its row.
  const std::string script(app_migration_script(20260816100100));
  exec(script.substr(0, script.find("ALTER TABLE e2ee_records DROP COLUMN payload_hash;") + 50));
  migrate();
  EXPECT_EQ(integer("SELECT execution_time FROM _sqlx_migrations WHERE version = 20260816100100"), 0);
  EXPECT_EQ(integer("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), 97);
}

TEST_F(RepairsTest, LegacyMobileFileIsAdopted) {
  exec(std::string(app_migration_script(20260414120000)) + std::string(app_migration_script(20260711000000)) +
       std::string(app_migration_script(20260710223922)) + "PRAGMA user_version = 1;");
  migrate();
  EXPECT_EQ(integer("SELECT execution_time FROM _sqlx_migrations WHERE version = 20260711000000"), 0);
  EXPECT_EQ(integer("PRAGMA user_version"), 1);
  EXPECT_EQ(integer("SELECT count(*) FROM _sqlx_migrations"), 86);
}

// A history row for an adoptable migration that is not the current script's success stops the run; the
// adoption's own row for the other migration, written earlier in the same transaction, is not kept.
TEST_F(RepairsTest, LegacyMobileHistoryWithAnUnexpectedRecordStopsTheRunAndKeepsNothing) {
  const std::string current_digest =
      db_migrate::hex_lower(db_migrate::sha384_digest(app_migration_script(20260717170000)));
  const std::string earlier_digest = db_migrate::hex_lower(db_migrate::sha384_digest("ALTER TABLE x ADD COLUMN y;"));
  const struct {
    const char* name;
    std::string success;
    std::string digest;
  } cases[] = {{"failed", "0", current_digest}, {"another text", "1", earlier_digest}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    conn_.reset();
    std::filesystem::remove(dir_.path() / "app.db");
    conn_.emplace(open());
    exec(std::string(app_migration_script(20260414120000)) + std::string(app_migration_script(20260711000000)) +
         std::string(app_migration_script(20260710223922)) + std::string(app_migration_script(20260717170000)) +
         std::string(db_migrate::kCreateBookkeepingTable) + ";PRAGMA user_version = 1;");
    exec("INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) VALUES "
         "(20260717170000, 'attachment_cloud_sync_intent', " + c.success + ", x'" + c.digest + "', 0)");
    auto migrated = run_app_migrations(conn(), false, nullptr);
    ASSERT_FALSE(migrated.has_value());
    EXPECT_EQ(migrated.error().to_string(), "legacy mobile migration history contains an unexpected record");
    EXPECT_EQ(rows("SELECT version, success, lower(hex(checksum)) FROM _sqlx_migrations"),
              (std::vector<std::string>{"20260717170000|" + c.success + "|" + c.digest}));
    EXPECT_EQ(integer("PRAGMA user_version"), 1);
  }
}

TEST_F(RepairsTest, TemplatesAreRecreatedWhateverTheBookkeepingSays) {
  migrate();
  exec("DROP TABLE templates");
  migrate();
  EXPECT_EQ(integer("SELECT count(*) FROM templates WHERE icon_json LIKE '%notebook-tabs%'"), 17);
  exec("DELETE FROM templates WHERE id = 'default-lecture-notes'");
  migrate();
  EXPECT_EQ(integer("SELECT count(*) FROM templates"), 16);
}

}  // namespace
}  // namespace db_app::testing
