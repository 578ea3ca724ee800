// Legacy rows written into a migrated app.db: inserted, matched, filled, retained, conflict or missing.
#include <gtest/gtest.h>

#include "db-app/legacy_import.hpp"
#include "fixture.hpp"

namespace db_app {
namespace {

namespace lv = legacy_vault;

class LegacyWritesTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    migrate();
  }
  ImportOutcome write(const lv::LegacyRow& row) {
    auto outcome = legacy_import_upsert(conn(), row);
    EXPECT_TRUE(outcome.has_value()) << outcome.error().to_string();
    return outcome.value_or(ImportOutcome::dry_run);
  }
};

// One row of every kind: new, then again, then with one value changed.
TEST_F(LegacyWritesTest, EveryKindIsInsertedThenMatched) {
  write(lv::Session{.id = "s1", .title = "Live"});
  const std::vector<lv::LegacyRow> rows{
      lv::Calendar{.id = "c1", .name = "Work", .enabled = true, .color = "#888"},
      lv::Event{.id = "e1", .title = "Standup", .participants_json = "[]"},
      lv::Template{.id = "t1", .title = "T", .category = "c"},
      lv::Organization{.id = "o1", .name = "Acme", .pin_order = 2},
      lv::Human{.id = "h1", .name = "Ann", .pinned = true},
      lv::Session{.id = "s2", .title = "Other"},
      lv::SessionDocument{.id = "d1", .session_id = "s1", .kind = "summary", .body = "Body", .sort_order = 3},
      lv::Transcript{.id = "tr1", .session_id = "s1", .ended_at_ms = 5, .words_json = R"([{"id":"w"}])"},
      lv::SessionParticipant{.id = "p1", .session_id = "s1", .human_id = "h1"},
      lv::ActionItem{.id = "a1", .session_id = "s1", .status = "todo", .body_json = "[]"},
      lv::SessionAttachment{.id = "f1", .session_id = "s1", .filename = "a.png", .size_bytes = 3},
      lv::Tag{.id = "tag", .name = "tag"},
      lv::SessionTag{.id = "s1:tag", .session_id = "s1", .tag_id = "tag"},
      lv::ChatGroup{.id = "g1", .title = "Chat"},
      lv::ChatMessage{.id = "m1", .chat_group_id = "g1", .metadata_json = "{}", .parts_json = "[]", .status = "ready"},
      lv::DailyNote{.id = "2024-01-02", .body = "x"},
      lv::AppSetting{.id = "legacy_settings_document", .value_json = "{}"},
  };
  for (const auto& row : rows) {
    const auto table = lv::legacy_row_table_name(row);
    EXPECT_EQ(write(row), ImportOutcome::inserted) << table;
    EXPECT_EQ(write(row), ImportOutcome::matched) << table;
  }
  EXPECT_EQ(text("SELECT source_type FROM session_attachments WHERE id = 'f1'"), "legacy_file");
  EXPECT_EQ(text("SELECT updated_by FROM session_documents WHERE id = 'd1'"), "");
}

TEST_F(LegacyWritesTest, DifferingRowsAreRetainedOrConflictByKind) {
  write(lv::Session{.id = "s1", .title = "Live"});
  struct Case {
    lv::LegacyRow first, second;
    ImportOutcome outcome;
  };
  const Case cases[] = {
      {lv::Calendar{.id = "c1", .name = "A"}, lv::Calendar{.id = "c1", .name = "B"}, ImportOutcome::retained_existing},
      {lv::Template{.id = "t1", .title = "A"}, lv::Template{.id = "t1", .title = "B"}, ImportOutcome::retained_existing},
      {lv::Human{.id = "h1", .name = "A"}, lv::Human{.id = "h1", .name = "B"}, ImportOutcome::conflict},
      {lv::Session{.id = "s2", .title = "A"}, lv::Session{.id = "s2", .title = "B"}, ImportOutcome::conflict},
      {lv::Session{.id = "s3", .title = "A"},
       lv::Session{.id = "s3", .title = "B", .import_note = "recovered_missing_session_metadata"},
       ImportOutcome::retained_existing},
      {lv::SessionDocument{.id = "d1", .session_id = "s1", .title = "Weekly", .body = "x"},
       lv::SessionDocument{.id = "d1", .session_id = "s1", .title = "Weekly ", .body = "x"}, ImportOutcome::conflict},
      {lv::SessionDocument{.id = "d2", .session_id = "s1", .body = "content"},
       lv::SessionDocument{.id = "d2", .session_id = "s1", .body = "&nbsp;"}, ImportOutcome::retained_existing},
      {lv::Transcript{.id = "t1", .session_id = "s1", .memo = "a"},
       lv::Transcript{.id = "t1", .session_id = "s1", .memo = "b"}, ImportOutcome::conflict},
      {lv::Transcript{.id = "t2", .session_id = "s1", .words_json = R"([{"a":1,"b":2}])"},
       lv::Transcript{.id = "t2", .session_id = "s1", .words_json = R"([ {"b":2, "a":1} ])"},
       ImportOutcome::retained_existing},
      {lv::AppSetting{.id = "legacy_settings_document", .value_json = "1"},
       lv::AppSetting{.id = "legacy_settings_document", .value_json = "2"}, ImportOutcome::conflict},
  };
  for (const auto& c : cases) {
    const auto table = lv::legacy_row_table_name(c.first);
    ASSERT_EQ(write(c.first), ImportOutcome::inserted) << table;
    EXPECT_EQ(write(c.second), c.outcome) << table << " " << lv::legacy_row_id(c.second);
  }
  EXPECT_EQ(text("SELECT title FROM sessions WHERE id = 's3'"), "A");
}

TEST_F(LegacyWritesTest, SessionBoundRowsNeedALiveSession) {
  exec("INSERT INTO sessions (id, deleted_at) VALUES ('gone', '2026-01-01T00:00:00Z')");
  EXPECT_EQ(write(lv::Transcript{.id = "t1", .session_id = "missing"}), ImportOutcome::missing_dependency);
  EXPECT_EQ(write(lv::SessionTag{.id = "x", .session_id = "gone", .tag_id = "a"}), ImportOutcome::missing_dependency);
  EXPECT_EQ(write(lv::Session{.id = "gone", .title = "again"}), ImportOutcome::missing_dependency);
  write(lv::Session{.id = "s1"});
  write(lv::Session{.id = "s2"});
  write(lv::SessionDocument{.id = "d1", .session_id = "s1", .body = "x"});
  EXPECT_EQ(write(lv::SessionDocument{.id = "d1", .session_id = "s2", .body = "x"}), ImportOutcome::conflict);
}

TEST_F(LegacyWritesTest, PlaceholdersAreFilledFromLegacyRows) {
  const std::string placeholder = R"({"legacy_recovery":{"reason":"missing_session_metadata"}})";
  write(lv::Session{.id = "s1", .title = "Recovered", .metadata_json = placeholder,
                    .import_note = "recovered_missing_session_metadata"});
  EXPECT_EQ(write(lv::Session{.id = "s1", .title = "Real", .folder_path = "Work"}), ImportOutcome::filled_from_legacy);
  EXPECT_EQ(text("SELECT title || '|' || metadata_json || '|' || folder_path FROM sessions WHERE id = 's1'"),
            "Real|{}|Work");

  exec(R"(INSERT INTO session_documents (id, session_id, title, body_format, body, created_by)
          VALUES ('d1', 's1', 'Kept', 'prosemirror_json', '{"type":"doc","content":[{"type":"paragraph"}]}', 'me'))");
  EXPECT_EQ(write(lv::SessionDocument{.id = "d1", .session_id = "s1", .kind = "summary", .title = " ", .body = "New"}),
            ImportOutcome::filled_from_legacy);
  EXPECT_EQ(text("SELECT title || '|' || body_format || '|' || body || '|' || created_by FROM session_documents"),
            "Kept|markdown|New|me");
  exec("INSERT INTO session_documents (id, session_id, title, body_format, body) VALUES ('d2', 's1', '', 'markdown', 'Same')");
  EXPECT_EQ(write(lv::SessionDocument{.id = "d2", .session_id = "s1", .title = "Named", .body = "Same"}),
            ImportOutcome::filled_from_legacy);
  EXPECT_EQ(text("SELECT title FROM session_documents WHERE id = 'd2'"), "Named");

  exec("INSERT INTO transcripts (id, session_id, owner_user_id, created_at, updated_at) "
       "VALUES ('t1', 's1', 'owner', 'c0', 'u0')");
  EXPECT_EQ(write(lv::Transcript{.id = "t1", .owner_user_id = "other", .session_id = "s1", .memo = "m"}),
            ImportOutcome::filled_from_legacy);
  EXPECT_EQ(text("SELECT owner_user_id || '|' || memo || '|' || created_at || '|' || updated_at FROM transcripts"),
            "owner|m|c0|u0");
}

TEST_F(LegacyWritesTest, BuiltInTemplatesAreOverwrittenOnlyWhileUntouched) {
  exec("INSERT INTO templates (id, title, created_at, updated_at) VALUES ('default-x', 'Old', 'a', 'a'), "
       "('default-y', 'Edited', 'a', 'b')");
  EXPECT_EQ(write(lv::Template{.id = "default-x", .title = "New"}), ImportOutcome::inserted);
  EXPECT_EQ(text("SELECT title FROM templates WHERE id = 'default-x'"), "New");
  EXPECT_EQ(write(lv::Template{.id = "default-x", .title = "Newer"}), ImportOutcome::retained_existing);
  EXPECT_EQ(write(lv::Template{.id = "default-y", .title = "New"}), ImportOutcome::retained_existing);
}

TEST_F(LegacyWritesTest, OnlyTheLegacySettingsIdIsEverWritten) {
  EXPECT_EQ(write(lv::AppSetting{.id = "rezavoviv_workspace_binding", .value_json = R"({"workspace_id":"evil"})"}),
            ImportOutcome::conflict);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM app_settings WHERE value_json LIKE '%evil%'"), 0);
}

TEST_F(LegacyWritesTest, WorkspaceComesFromTheBindingOrTheSession) {
  exec(R"(UPDATE sync_state SET value_json = '{"workspace_id":"w1"}' WHERE id = 'rezavoviv_workspace_binding')");
  write(lv::Session{.id = "s1"});
  write(lv::Transcript{.id = "t1", .session_id = "s1"});
  EXPECT_EQ(text("SELECT workspace_id FROM sessions WHERE id = 's1'"), "w1");
  EXPECT_EQ(text("SELECT workspace_id FROM transcripts WHERE id = 't1'"), "w1");
}

TEST_F(LegacyWritesTest, ErrorItemsCountOnceDiscoveredAndSkipped) {
  ASSERT_TRUE(legacy_import_record_item_error(conn(), "i1", "r1", "tasks.json", "tasks", "", "Permission denied"));
  EXPECT_EQ(text("SELECT status || '|' || discovered_count || '|' || skipped_count || '|' || error "
                 "FROM migration_import_items"),
            "error|1|1|Permission denied");
  EXPECT_FALSE(legacy_import_record_item_error(conn(), "i1", "r1", "tasks.json", "tasks", "", "again"));
}

}  // namespace
}  // namespace db_app
