// Import runs over small library trees into a migrated app.db: rows, items, targets and "legacy_v1"
// after a run, an unchanged re-run, a one-byte change, a dry run and the faults a file can bring.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include <legacy-vault/reader.hpp>

#include "db-app/legacy_import.hpp"
#include "fixture.hpp"
#include "test-support/temp_dir.hpp"

namespace db_app {
namespace {

class LegacyRunTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    migrate();
    library.write_file("sessions/Work/s1/_meta.json",
                       R"({"title": "Planning", "user_id": "u1", "tags": ["a"], "participants": [{"human_id": "ann"}]})");
    library.write_file("sessions/Work/s1/transcript.json",
                       R"({"transcripts": [{"id": "t1", "words": [{"text": "hi"}], "started_at": 5}]})");
    library.write_file("sessions/Work/s1/_summary.md", "---\nid: sum1\n---\nThe summary");
    library.write_file("sessions/Work/s1/attachments/a.png", "\x89PNG");
    library.write_file("sessions/s2/transcript.json", R"({"transcripts": [{"created_at": "2024-03-05T09:30:00Z"}]})");
    library.write_file("humans/ann.md", "---\nname: Ann\n---\nMet at the fair");
    library.write_file("tasks.json", R"({"k1": {"text": "Follow up", "source_type": "session", "source_id": "s1"}})");
    library.write_file("settings.json", R"({"theme": "dark"})");
  }

  std::string run(bool dry_run = false) {
    auto id = legacy_import_run(conn(), library.path(), dry_run);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().message);
    return id.value_or("");
  }
  std::string state() {
    return text("SELECT latest_run_id || '|' || parity_verified || '|' || last_error FROM storage_migration_state "
                "WHERE id = 'legacy_v1'");
  }
  std::vector<std::string> items(const std::string& run_id) {
    return rows("SELECT source_path, source_kind, status, discovered_count, imported_count, matched_count, "
                "skipped_count FROM migration_import_items WHERE run_id = '" + run_id + "' ORDER BY source_path");
  }

  test_support::TempDir library;
};

TEST_F(LegacyRunTest, ImportsTheLibraryAndRecordsItsBookkeeping) {
  exec("PRAGMA synchronous = FULL");
  const auto id = run();
  EXPECT_EQ(integer("PRAGMA synchronous"), 2);  // the connection waits for the disk again after the run
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(text("SELECT status FROM migration_import_runs WHERE id = '" + id + "'"), "completed");
  EXPECT_EQ(state(), id + "|1|");
  EXPECT_EQ(items(id), (std::vector<std::string>{
                           "humans/ann.md|human|complete|1|1|0|0",
                           "sessions/Work/s1/_meta.json|session_meta|complete|4|4|0|0",
                           "sessions/Work/s1/_summary.md|session_document|complete|1|1|0|0",
                           "sessions/Work/s1/attachments/a.png|attachment|complete|1|1|0|0",
                           "sessions/Work/s1/transcript.json|transcript|complete|1|1|0|0",
                           "sessions/s2/transcript.json|transcript|complete|2|2|0|0",
                           "settings.json|settings|complete|1|1|0|0",
                           "tasks.json|tasks|complete|1|1|0|0",
                       }));
  EXPECT_EQ(rows("SELECT id, title, folder_path FROM sessions ORDER BY id"),
            (std::vector<std::string>{"s1|Planning|Work", "s2|Recovered transcript \xE2\x80\x94 2024-03-05|"}));
  EXPECT_EQ(text("SELECT value_json FROM app_settings WHERE id = 'legacy_settings_document'"), R"({"theme": "dark"})");
  EXPECT_EQ(rows("SELECT table_name, status FROM migration_import_targets WHERE source_path = "
                 "'sessions/s2/transcript.json' ORDER BY table_name"),
            (std::vector<std::string>{"sessions|recovered_missing_session_metadata",
                                      "transcripts|recovered_missing_session_metadata"}));
}

TEST_F(LegacyRunTest, AnUnchangedLibraryIsOnlyRecordedAgain) {
  const auto first = run();
  library.write_file("tasks.json", R"({"k1": {"text": "Follow up!", "source_type": "session", "source_id": "s1"}})");
  const auto second = run();
  const auto second_items = items(second);
  EXPECT_EQ(second_items[0], "humans/ann.md|human|unchanged|1|0|1|0");
  EXPECT_EQ(second_items[2], "sessions/Work/s1/_summary.md|session_document|complete|1|0|1|0");  // read again
  EXPECT_EQ(second_items[7], "tasks.json|tasks|conflict|1|0|0|0");  // one byte changed: read, differs
  EXPECT_EQ(text("SELECT status FROM migration_import_runs WHERE id = '" + second + "'"), "completed_with_conflicts");
  EXPECT_EQ(rows("SELECT table_name, status FROM migration_import_targets WHERE run_id = '" + second +
                 "' AND source_path = 'sessions/Work/s1/_meta.json' ORDER BY table_name"),
            (std::vector<std::string>{"session_participants|unchanged", "session_tags|unchanged", "sessions|unchanged",
                                      "tags|unchanged"}));
  EXPECT_EQ(state(), second + "|0|completed_with_conflicts");
  EXPECT_NE(first, second);
}

TEST_F(LegacyRunTest, ManyUnchangedFilesAreRecordedAcrossBatches) {
  for (int i = 0; i < 600; ++i) library.write_file("humans/p" + std::to_string(i) + ".md", "memo " + std::to_string(i));
  run();
  const auto second = run();
  EXPECT_EQ(integer("SELECT COUNT(*) FROM migration_import_items WHERE run_id = '" + second +
                    "' AND status = 'unchanged'"),
            607);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM migration_import_targets WHERE run_id = '" + second + "'"),
            integer("SELECT COUNT(*) FROM migration_import_targets WHERE run_id <> '" + second + "'"));
  EXPECT_EQ(conn().transaction_depth(), 0u);
}

TEST_F(LegacyRunTest, ADryRunWritesNoDataAndLeavesTheStateAlone) {
  const auto id = run(true);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM sessions"), 0);
  EXPECT_EQ(state(), "|0|");
  EXPECT_EQ(rows("SELECT DISTINCT status FROM migration_import_items WHERE run_id = '" + id + "'"),
            (std::vector<std::string>{"dry_run"}));
  EXPECT_EQ(rows("SELECT DISTINCT status FROM migration_import_targets WHERE run_id = '" + id + "'"),
            (std::vector<std::string>{"dry_run"}));
  // A dry run's items are never reused: the real run after it imports everything.
  const auto real = run();
  EXPECT_EQ(integer("SELECT COUNT(*) FROM migration_import_items WHERE run_id = '" + real + "' AND status = 'complete'"),
            8);
}

TEST_F(LegacyRunTest, BadFilesAreItemsNotFailedRuns) {
  library.write_file("sessions/Work/s1/_meta.json", R"({"title": "P", "tags": ["a", "a"]})");  // the same rows twice
  library.write_file("tasks.json", "{\"k\xff\": 1}");
  library.write_file("humans/bob.md", "---\nname: [\n---\n");
  std::filesystem::permissions(library.write_file("humans/carl.md", "x"), std::filesystem::perms::none);
  const auto id = run();
  EXPECT_EQ(text("SELECT status FROM migration_import_runs WHERE id = '" + id + "'"), "completed_with_issues");
  auto item = [&](const std::string& path) {
    return text("SELECT status || '|' || source_sha256 || '|' || error FROM migration_import_items WHERE run_id = '" +
                id + "' AND source_path = '" + path + "'");
  };
  EXPECT_EQ(item("sessions/Work/s1/_meta.json"),
            "partial|" + legacy_vault::legacy_source_sha256(library.read_file("sessions/Work/s1/_meta.json")) +
                "|repeated tags row a skipped; repeated session_tags row s1:a skipped");
  EXPECT_EQ(item("tasks.json").substr(0, 6), "error|");
  EXPECT_NE(item("tasks.json").find("source is not valid UTF-8: "), std::string::npos);
  EXPECT_NE(item("humans/bob.md").find("failed to parse YAML frontmatter: "), std::string::npos);
  if (::geteuid() != 0) {
    EXPECT_EQ(item("humans/carl.md"), "error||Permission denied");
  }
  EXPECT_EQ(state(), id + "|0|completed_with_issues");
}

TEST_F(LegacyRunTest, AMissingRootCompletesEmptyAFileRootFails) {
  auto empty = legacy_import_run(conn(), library.path() / "nothing", false);
  ASSERT_TRUE(empty);
  EXPECT_EQ(text("SELECT status || discovered_count FROM migration_import_runs WHERE id = '" + *empty + "'"),
            "completed0");
  EXPECT_EQ(state(), *empty + "|1|");

  auto failed = legacy_import_run(conn(), library.path() / "tasks.json", false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, LegacyImportError::Kind::io);
  EXPECT_EQ(failed.error().message, "Not a directory");
  EXPECT_EQ(text("SELECT status || '|' || error FROM migration_import_runs WHERE status = 'failed'"),
            "failed|Not a directory");
}

TEST_F(LegacyRunTest, ADatabaseErrorIsRecordedOnTheRun) {
  // A trigger that refuses imported tags stands in for any statement failing mid-run.
  exec("CREATE TRIGGER refuse_tags BEFORE INSERT ON tags BEGIN SELECT RAISE(ABORT, 'tags refused'); END;");
  exec("PRAGMA synchronous = FULL");
  auto failed = legacy_import_run(conn(), library.path(), false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(integer("PRAGMA synchronous"), 2);
  EXPECT_EQ(failed.error().kind, LegacyImportError::Kind::database);
  EXPECT_NE(failed.error().message.find("tags refused"), std::string::npos);
  const auto run_row = text("SELECT id || '|' || status FROM migration_import_runs");
  EXPECT_NE(run_row.find("|failed"), std::string::npos);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM sessions"), 0);  // that source's transaction was rolled back
  EXPECT_NE(text("SELECT last_error FROM storage_migration_state").find("tags refused"), std::string::npos);
}

TEST_F(LegacyRunTest, RepeatedDocumentIdsAreRekeyed) {
  library.write_file("sessions/s3/_meta.json", "{}");
  library.write_file("sessions/s3/other.md", "---\nid: sum1\n---\nA different text");
  const auto id = run();
  EXPECT_EQ(integer("SELECT COUNT(*) FROM session_documents WHERE generation_metadata_json LIKE "
                    "'%duplicate_document_id%'"),
            1);
  EXPECT_EQ(text("SELECT status FROM migration_import_targets WHERE run_id = '" + id +
                 "' AND source_path = 'sessions/s3/other.md'"),
            "recovered_duplicate_document_id");
}

TEST_F(LegacyRunTest, ASummaryImportedFromItsNoteIsRepairedWhileUntouched) {
  std::filesystem::remove(library.path() / "sessions/Work/s1/_summary.md");
  library.write_file("sessions/Work/s1/.md", "---\nid: sum1\n---\nFrom the note");
  library.write_file("sessions/s3/_meta.json", "{}");
  library.write_file("sessions/s3/.md", "---\nid: sum3\n---\nNote three");
  run();
  EXPECT_EQ(text("SELECT body FROM session_documents WHERE id = 'sum1'"), "From the note");
  // The earlier product wrote the summaries later; the one whose document was edited meanwhile stays.
  library.write_file("sessions/Work/s1/_summary.md", "---\nid: sum1\n---\nThe real summary");
  library.write_file("sessions/s3/_summary.md", "---\nid: sum3\n---\nSummary three");
  exec("UPDATE session_documents SET title = 'Edited' WHERE id = 'sum3'");
  const auto second = run();
  EXPECT_EQ(text("SELECT body FROM session_documents WHERE id = 'sum1'"), "The real summary");
  EXPECT_EQ(text("SELECT body FROM session_documents WHERE id = 'sum3'"), "Note three");
  // The note itself, no longer the document's source, comes in under an id of its own.
  EXPECT_EQ(text("SELECT status FROM migration_import_targets WHERE run_id = '" + second +
                 "' AND source_path = 'sessions/Work/s1/.md'"),
            "recovered_duplicate_document_id");
}

}  // namespace
}  // namespace db_app
