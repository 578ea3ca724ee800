// The extension's local surface, loaded into plain temp SQLite files: set-up and the internal tables,
// capture by its triggers inside the writer's transaction, the filter, the alter bracket of the real
// migrations, the pending payload's chunks, and the module's exported symbols.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>

#include "db-app/migration_list.hpp"
#include "db-app/runner.hpp"
#include "db-migrate/apply.hpp"
#include "db-migrate/bookkeeping.hpp"
#include "db-migrate/schema_compat.hpp"
#include "db-migrate/migration.hpp"
#include "extension_fixture.hpp"
#include "rezavoviv/api.hpp"
#include "test-support/temp_dir.hpp"

namespace rezavoviv_ext_test {
namespace {

constexpr const char* kHasLocalChanges =
    "SELECT EXISTS ( SELECT 1 FROM rezavoviv_changes WHERE site_id = ( SELECT site_id FROM rezavoviv_site_id WHERE "
    "rowid = 0 ) AND db_version > COALESCE( ( SELECT CAST(value AS INTEGER) FROM rezavoviv_settings WHERE key = "
    "'send_dbversion' ), 0 ) LIMIT 1 )";

constexpr const char* kInternalTableCount =
    "SELECT COUNT(*)\n         FROM sqlite_master\n         WHERE type = 'table'\n           AND name IN (\n"
    "             'rezavoviv_site_id',\n             'rezavoviv_settings',\n             'rezavoviv_table_settings',\n"
    "             'rezavoviv_schema_versions'\n           )";

// The four payload-hash migrations run as one group: its first (20260815100300_e2ee_record_payload_hash)
// and its last (20260816100100_e2ee_payload_hash_local_state).
constexpr std::int64_t kPayloadHashGroupFirst = 20260815100300;
constexpr std::int64_t kPayloadHashGroupLast = 20260816100100;

class Extension : public ::testing::Test {
 protected:
  // Applies the list's migrations one by one, those of versions below `below` (all of them by default),
  // as a build whose list ended there did, the extension tracking e2ee_records from the migration that
  // creates it. The number of migrations of e2ee_records applied while it was tracked.
  int apply_migrations(std::int64_t below = std::numeric_limits<std::int64_t>::max()) {
    auto resolved = db_migrate::resolve_migration_steps(db_app::app_migration_steps(), db_migrate::is_synced_table);
    EXPECT_TRUE(resolved.has_value());
    const auto options = db_migrate::build_step_options(*resolved);
    db_migrate::ApplyContext context{conn_, options, true};
    EXPECT_TRUE(db_migrate::ensure_bookkeeping_table(conn_).has_value());
    EXPECT_TRUE(db_migrate::ensure_schema_compat_table(conn_).has_value());
    bool enabled = false;
    int synced_steps = 0;
    for (const auto& step : *resolved) {
      if (step.migration.version >= below) break;
      auto applied = db_migrate::apply_migration(context, step.migration);
      if (!applied) {
        ADD_FAILURE() << step.migration.version << ": " << applied.error().to_string();
        return synced_steps;
      }
      if (enabled && on_records(step)) ++synced_steps;
      if (!enabled && integer(conn_, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'e2ee_records'") == 1) {
        EXPECT_TRUE(rezavoviv::rezavoviv_init(conn_, "e2ee_records").has_value());
        enabled = true;
      }
    }
    return synced_steps;
  }

  // The migrations of e2ee_records of versions above `version`.
  static int record_migrations_after(std::int64_t version) {
    auto resolved = db_migrate::resolve_migration_steps(db_app::app_migration_steps(), db_migrate::is_synced_table);
    return static_cast<int>(std::count_if(resolved->begin(), resolved->end(), [&](const auto& step) {
      return step.migration.version > version && on_records(step);
    }));
  }

  static bool on_records(const db_migrate::ResolvedMigration& step) {
    return step.step.synced_table == std::optional<std::string_view>("e2ee_records");
  }

  std::int64_t schema_version() {
    return integer(conn_, "SELECT version FROM rezavoviv_schema_versions WHERE tbl_name = 'e2ee_records'");
  }

  // The table's triggers capture: an edit of a row adds an entry to the log.
  void expect_capture_on() {
    const auto before = integer(conn_, "SELECT COUNT(*) FROM rezavoviv_changes");
    run(conn_, "INSERT OR REPLACE INTO e2ee_records (id, workspace_id, payload) VALUES ('probe', 'w', 'p')");
    EXPECT_EQ(integer(conn_, "SELECT COUNT(*) FROM rezavoviv_changes"), before + 1);
    EXPECT_EQ(integer(conn_, "SELECT COUNT(*) FROM rezavoviv_table_settings WHERE key = 'altering'"), 0);
  }

  test_support::TempDir dir_;
  db_core::Connection conn_ = open_with_extension(dir_.path() / "app.db");
};

std::string shell(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buffer[4096];
  while (pipe && fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  return out;
}

TEST(ExtensionModule, ExportsOnlyItsEntryPointAndNeedsNoSqliteLibrary) {
  const std::string path = REZAVOVIV_EXTENSION_PATH;
  EXPECT_EQ(shell("nm -D --defined-only '" + path + "' | awk '{print $3}'"), "sqlite3_rezavoviv_init\n");
  EXPECT_EQ(shell("readelf -d '" + path + "' | grep -c libsqlite3"), "0\n");
}

TEST_F(Extension, SetUpMakesTheInternalTablesAndASiteId) {
  EXPECT_EQ(rezavoviv::rezavoviv_version(conn_), "1.1.2");
  EXPECT_EQ(integer(conn_, kInternalTableCount), 0);  // nothing before the first init
  EXPECT_EQ(text(conn_, "SELECT rezavoviv_siteid()"), std::nullopt);
  EXPECT_EQ(rezavoviv::rezavoviv_is_enabled(conn_, "e2ee_records"), false);
  run(conn_, kRecordsTable);

  ASSERT_TRUE(rezavoviv::rezavoviv_init(conn_, "e2ee_records").has_value());
  EXPECT_EQ(integer(conn_, kInternalTableCount), 4);
  EXPECT_EQ(text(conn_, "SELECT value FROM rezavoviv_settings WHERE key = 'version' COLLATE NOCASE"), "1.1.2");
  auto site = rezavoviv::rezavoviv_siteid(conn_);
  ASSERT_TRUE(site.has_value());
  EXPECT_EQ(site->size(), 16u);
  EXPECT_EQ(integer(conn_, "SELECT site_id = rezavoviv_siteid() FROM rezavoviv_site_id WHERE rowid = 0"), 1);
  EXPECT_EQ(rezavoviv::rezavoviv_is_enabled(conn_, "e2ee_records"), true);
  // Repeating it, with or without algorithm and flags, succeeds and keeps the site id.
  ASSERT_TRUE(rezavoviv::rezavoviv_init(conn_, "e2ee_records").has_value());
  ASSERT_TRUE(rezavoviv::rezavoviv_init(conn_, "e2ee_records", "cls", 0).has_value());
  EXPECT_EQ(*rezavoviv::rezavoviv_siteid(conn_), *site);

  // Another connection to the file sees the same site id; a second file gets its own.
  auto again = open_with_extension(dir_.path() / "app.db");
  EXPECT_EQ(*rezavoviv::rezavoviv_siteid(again), *site);
  auto other = open_with_extension(dir_.path() / "other.db");
  run(other, kRecordsTable);
  ASSERT_TRUE(rezavoviv::rezavoviv_init(other, "e2ee_records").has_value());
  EXPECT_NE(*rezavoviv::rezavoviv_siteid(other), *site);
}

TEST_F(Extension, InitRefusesWhatItCannotSynchronise) {
  run(conn_, "CREATE TABLE keyless (a TEXT)");
  struct Case {
    std::string sql;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"SELECT rezavoviv_init('missing')", "rezavoviv: no such table: missing"},
      {"SELECT rezavoviv_init('keyless')", "rezavoviv: table keyless has no primary key"},
      {"SELECT rezavoviv_init('rezavoviv_settings')", "rezavoviv: the extension's own tables cannot be synchronised"},
      {"SELECT rezavoviv_begin_alter('keyless')", "rezavoviv: table keyless is not synchronised"},
      {"SELECT rezavoviv_network_status()", "rezavoviv network is not initialized; call rezavoviv_network_init first"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(conn_, c.sql).message(), c.message) << c.sql;
  // A refused init leaves nothing behind.
  EXPECT_EQ(rezavoviv::rezavoviv_is_enabled(conn_, "keyless"), false);
}

TEST_F(Extension, CapturesEachChangeInTheWritersTransaction) {
  run(conn_, kRecordsTable);
  ASSERT_TRUE(rezavoviv::rezavoviv_init(conn_, "e2ee_records").has_value());
  EXPECT_EQ(integer(conn_, kHasLocalChanges), 0);

  run(conn_, "INSERT INTO e2ee_records (id, workspace_id, payload) VALUES ('a', 'w', 'p1'), ('b', 'w', 'p2')");
  run(conn_, "UPDATE e2ee_records SET payload = 'p3' WHERE id = 'a'");
  run(conn_, "DELETE FROM e2ee_records WHERE id = 'b'");
  // Every change in version order until the relay confirms it, b's deletion as a tombstone.
  auto rows = conn_.prepare("SELECT pk, db_version, deleted FROM rezavoviv_changes ORDER BY db_version");
  ASSERT_TRUE(rows.has_value());
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> seen;
  while (*rows->step()) seen.emplace_back(rows->column_text(0), rows->column_int64(1), rows->column_int64(2));
  EXPECT_EQ(seen, (decltype(seen){{"[\"a\"]", 1, 0}, {"[\"b\"]", 2, 0}, {"[\"a\"]", 3, 0}, {"[\"b\"]", 4, 1}}));
  EXPECT_EQ(integer(conn_, kHasLocalChanges), 1);

  // A rolled-back write leaves no change; a key change leaves a tombstone under the old key.
  run(conn_, "BEGIN; INSERT INTO e2ee_records (id) VALUES ('c'); ROLLBACK");
  EXPECT_EQ(integer(conn_, "SELECT COUNT(*) FROM rezavoviv_changes WHERE pk = '[\"c\"]'"), 0);
  run(conn_, "UPDATE e2ee_records SET id = 'd' WHERE id = 'a'");
  EXPECT_EQ(integer(conn_, "SELECT deleted FROM rezavoviv_changes WHERE pk = '[\"a\"]' ORDER BY db_version DESC"), 1);
  EXPECT_EQ(integer(conn_, "SELECT deleted FROM rezavoviv_changes WHERE pk = '[\"d\"]'"), 0);

  // The send cursor at the newest version: nothing local is pending.
  ASSERT_TRUE(rezavoviv::rezavoviv_set(conn_, "send_dbversion",
                                       std::to_string(integer(conn_, "SELECT MAX(db_version) FROM rezavoviv_changes")))
                  .has_value());
  EXPECT_EQ(integer(conn_, kHasLocalChanges), 0);

  // rezavoviv_set writes inside the caller's transaction.
  run(conn_, "BEGIN; SELECT rezavoviv_set('send_dbversion', '99'); ROLLBACK");
  EXPECT_NE(text(conn_, "SELECT value FROM rezavoviv_settings WHERE key = 'send_dbversion'"), "99");

  // Cleanup: the table leaves synchronisation, its writes are no longer captured.
  ASSERT_TRUE(rezavoviv::rezavoviv_cleanup(conn_, "e2ee_records").has_value());
  EXPECT_EQ(rezavoviv::rezavoviv_is_enabled(conn_, "e2ee_records"), false);
  run(conn_, "INSERT INTO e2ee_records (id) VALUES ('e')");
  EXPECT_EQ(integer(conn_, "SELECT COUNT(*) FROM rezavoviv_changes"), 0);
}

TEST_F(Extension, TheFilterKeepsOtherRowsHome) {
  run(conn_, kRecordsTable);
  ASSERT_TRUE(rezavoviv::rezavoviv_init(conn_, "e2ee_records").has_value());
  ASSERT_TRUE(rezavoviv::rezavoviv_set_filter(conn_, "e2ee_records", "workspace_id = 'mine'").has_value());
  EXPECT_EQ(text(conn_, "SELECT value FROM rezavoviv_table_settings WHERE tbl_name = 'e2ee_records' AND key = 'filter'"),
            "workspace_id = 'mine'");

  run(conn_, "INSERT INTO e2ee_records (id, workspace_id) VALUES ('a', 'mine'), ('b', 'theirs')");
  EXPECT_EQ(text(conn_, "SELECT group_concat(pk) FROM rezavoviv_changes"), "[\"a\"]");
  // A row that leaves the filter leaves a tombstone; one that enters it is captured.
  run(conn_, "UPDATE e2ee_records SET workspace_id = 'theirs' WHERE id = 'a'");
  run(conn_, "UPDATE e2ee_records SET workspace_id = 'mine' WHERE id = 'b'");
  EXPECT_EQ(text(conn_, "SELECT group_concat(pk || deleted, ' ') FROM (SELECT * FROM rezavoviv_changes ORDER BY db_version)"),
            "[\"a\"]0 [\"a\"]1 [\"b\"]0");

  auto bad = rezavoviv::rezavoviv_set_filter(conn_, "e2ee_records", "no_such_column = 1");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(),
            "db_core error: error returned from database: (code: 1) rezavoviv: invalid filter for e2ee_records: no such "
            "column: no_such_column");
  EXPECT_FALSE(rezavoviv::rezavoviv_set_filter(conn_, "sessions", "1").has_value());  // not synchronised
}

TEST_F(Extension, TheRealMigrationsRunTheirAlterBracketOnIt) {
  const int synced_steps = apply_migrations();
  ASSERT_GT(synced_steps, 0);
  EXPECT_EQ(schema_version(), 1 + synced_steps);
  EXPECT_EQ(integer(conn_, "SELECT COUNT(*) FROM rezavoviv_table_settings WHERE key = 'altering'"), 0);
  // Capture works on the table as the migrations left it.
  run(conn_, "INSERT INTO e2ee_records (id, workspace_id, payload) VALUES ('r', 'w', 'sealed')");
  EXPECT_EQ(integer(conn_, "SELECT COUNT(*) FROM rezavoviv_changes WHERE tbl = 'e2ee_records'"), 1);
}

// The four payload-hash migrations, two of which change e2ee_records, run together in one alter
// bracket; when one of them fails, the whole group goes back, its bracket with it.
TEST_F(Extension, ThePayloadHashGroupRunsInOneAlterBracketAndRollsBackWhole) {
  apply_migrations(kPayloadHashGroupFirst);
  run(conn_, "INSERT INTO e2ee_records (id, workspace_id, payload) VALUES ('r', 'w', 'sealed')");
  const auto version = schema_version();

  // An object the group's last migration creates is there already.
  run(conn_, "CREATE TRIGGER e2ee_replica_payload_hash_insert AFTER INSERT ON e2ee_records BEGIN SELECT 1; END");
  auto failed = db_app::run_app_migrations(conn_, true, nullptr);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().to_string().find("trigger e2ee_replica_payload_hash_insert already exists"),
            std::string::npos)
      << failed.error().to_string();
  EXPECT_EQ(integer(conn_, "SELECT COUNT(*) FROM _sqlx_migrations WHERE version >= " + std::to_string(kPayloadHashGroupFirst)), 0);
  EXPECT_EQ(integer(conn_, "SELECT COUNT(*) FROM pragma_table_info('e2ee_records') WHERE name = 'payload_hash'"), 0);
  EXPECT_EQ(schema_version(), version);
  expect_capture_on();

  run(conn_, "DROP TRIGGER e2ee_replica_payload_hash_insert");
  auto migrated = db_app::run_app_migrations(conn_, true, nullptr);
  ASSERT_TRUE(migrated.has_value()) << migrated.error().to_string();
  EXPECT_EQ(schema_version(), version + 1 + record_migrations_after(kPayloadHashGroupLast));
  expect_capture_on();
}

// A file that lost the column while its migration went unrecorded is completed in one alter bracket.
TEST_F(Extension, TheCompletedPayloadHashMigrationRunsInOneAlterBracket) {
  apply_migrations(kPayloadHashGroupLast);
  // What an earlier build left behind: the column dropped (inside a bracket of its own), no record of it.
  const std::string script(db_app::app_migration_script(kPayloadHashGroupLast));
  const std::string drop = "ALTER TABLE e2ee_records DROP COLUMN payload_hash;";
  run(conn_, "BEGIN");
  ASSERT_TRUE(rezavoviv::rezavoviv_begin_alter(conn_, "e2ee_records").has_value());
  run(conn_, script.substr(0, script.find(drop) + drop.size()));
  ASSERT_TRUE(rezavoviv::rezavoviv_commit_alter(conn_, "e2ee_records").has_value());
  run(conn_, "COMMIT");
  const auto version = schema_version();

  auto migrated = db_app::run_app_migrations(conn_, true, nullptr);
  ASSERT_TRUE(migrated.has_value()) << migrated.error().to_string();
  EXPECT_EQ(integer(conn_, "SELECT execution_time FROM _sqlx_migrations WHERE version = " + std::to_string(kPayloadHashGroupLast)), 0);
  EXPECT_EQ(schema_version(), version + 1 + record_migrations_after(kPayloadHashGroupLast));
  expect_capture_on();
}

TEST_F(Extension, PayloadChunksAddUpToThePendingChanges) {
  run(conn_, kRecordsTable);
  ASSERT_TRUE(rezavoviv::rezavoviv_init(conn_, "e2ee_records").has_value());
  run(conn_,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
      "INSERT INTO e2ee_records (id, workspace_id, payload) SELECT printf('r%05d', i), 'w', hex(randomblob(100)) FROM n");
  const auto newest = integer(conn_, "SELECT MAX(db_version) FROM rezavoviv_changes");

  struct ChunkRow {
    std::int64_t size, rows, watermark, is_final, min;
  };
  auto chunks = [&](std::int64_t until, std::int64_t limit) {
    auto stmt = conn_.prepare(
        "SELECT payload_size, rows, watermark_db_version, is_final, db_version_min\nFROM rezavoviv_payload_chunks\n"
        "WHERE until_db_version = ?\nLIMIT ?");
    (void)stmt->bind_int64(1, until);
    (void)stmt->bind_int64(2, limit);
    std::vector<ChunkRow> out;
    while (*stmt->step())
      out.push_back({stmt->column_int64(0), stmt->column_int64(1), stmt->column_int64(2), stmt->column_int64(3),
                     stmt->column_int64(4)});
    return out;
  };
  const auto all = chunks(0, 9);
  ASSERT_EQ(all.size(), 3u);
  std::int64_t rows = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    rows += all[i].rows;
    EXPECT_EQ(all[i].watermark, newest);
    EXPECT_EQ(all[i].is_final, i + 1 == all.size() ? 1 : 0);
    EXPECT_GT(all[i].size, all[i].rows * 200);  // each change carries its 200-character payload
    if (i > 0) {
      EXPECT_EQ(all[i].min, all[i - 1].min + all[i - 1].rows);
    }
  }
  EXPECT_EQ(rows, 2500);
  EXPECT_EQ(all[0].rows, 1024);

  // Bounded by a version: the watermark is the bound's last change; a LIMIT stops early.
  const auto bounded = chunks(newest - 2000, 9);
  ASSERT_EQ(bounded.size(), 1u);
  EXPECT_EQ(bounded[0].rows, 500);
  EXPECT_EQ(bounded[0].watermark, newest - 2000);
  EXPECT_EQ(bounded[0].is_final, 1);
  EXPECT_EQ(chunks(0, 1).size(), 1u);
  // Past the send cursor nothing is pending; a row changed twice since counts once, at its latest.
  ASSERT_TRUE(rezavoviv::rezavoviv_set(conn_, "send_dbversion", std::to_string(newest)).has_value());
  EXPECT_TRUE(chunks(0, 9).empty());
  run(conn_, "UPDATE e2ee_records SET payload = 'x' WHERE id = 'r00001'; UPDATE e2ee_records SET payload = 'y' WHERE id = 'r00001'");
  const auto twice = chunks(0, 9);
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_EQ(twice[0].rows, 1);
  EXPECT_EQ(twice[0].min, newest + 2);
  EXPECT_EQ(twice[0].watermark, newest + 2);
}

TEST_F(Extension, ALogFromBeforeSizesAndSuccessorsIsMeasuredTheSameAfterTheNextInit) {
  run(conn_, kRecordsTable);
  ASSERT_TRUE(rezavoviv::rezavoviv_init(conn_, "e2ee_records").has_value());
  run(conn_, "INSERT INTO e2ee_records (id, payload) VALUES ('a', 'one'), ('b', 'two'); "
             "UPDATE e2ee_records SET payload = 'three' WHERE id = 'a'");
  const auto chunk = [&] {
    return text(conn_, "SELECT payload_size || ' ' || rows || ' ' || watermark_db_version FROM rezavoviv_payload_chunks")
        .value_or("none");
  };
  const auto before = chunk();
  EXPECT_TRUE(before.ends_with(" 2 3")) << before;  // 'a' counts once, at its latest
  // The log as an earlier build left it.
  run(conn_, "DROP TRIGGER rezavoviv__e2ee_records__insert; DROP TRIGGER rezavoviv__e2ee_records__update; "
             "DROP TRIGGER rezavoviv__e2ee_records__leave; DROP TRIGGER rezavoviv__e2ee_records__delete; "
             "ALTER TABLE rezavoviv_changes DROP COLUMN row_size; ALTER TABLE rezavoviv_changes DROP COLUMN "
             "next_db_version");
  ASSERT_TRUE(rezavoviv::rezavoviv_init(conn_, "e2ee_records").has_value());
  EXPECT_EQ(chunk(), before);
  // Later captures fill both again.
  run(conn_, "UPDATE e2ee_records SET payload = 'four' WHERE id = 'b'");
  EXPECT_EQ(text(conn_, "SELECT group_concat(db_version || ':' || IFNULL(row_size, '-') || ':' || "
                        "IFNULL(next_db_version, '-'), ' ') FROM (SELECT * FROM rezavoviv_changes ORDER BY db_version)"),
            "1:-:3 2:-:4 3:-:- 4:" + std::to_string(std::string(R"({"id":"b","workspace_id":"","payload":"four","updated_at":null})").size()) + ":-");
}

}  // namespace
}  // namespace rezavoviv_ext_test
