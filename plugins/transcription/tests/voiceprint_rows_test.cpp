// Voiceprint candidate and keyring rows on a temporary database holding the two STRICT tables.
#include "transcription-plugin/voiceprint_rows.hpp"

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace transcription_plugin {
namespace {

constexpr std::string_view kSchema = R"(
CREATE TABLE voiceprint_candidates (
  id TEXT PRIMARY KEY NOT NULL, workspace_id TEXT NOT NULL, keyring_scope TEXT NOT NULL, keyring_key TEXT NOT NULL,
  sync_scope TEXT NOT NULL, model_provider TEXT NOT NULL, model_version TEXT NOT NULL, capture_domain TEXT NOT NULL,
  source_session_id TEXT NOT NULL, source_transcript_id TEXT NOT NULL, source_attachment_id TEXT NOT NULL,
  source_speaker_label TEXT NOT NULL, speaker_channel INTEGER NOT NULL, speaker_index INTEGER,
  source_start_ms INTEGER NOT NULL, source_end_ms INTEGER NOT NULL, quality_score REAL NOT NULL,
  expires_at TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, deleted_at TEXT,
  UNIQUE (keyring_scope, keyring_key)) STRICT;
CREATE TABLE voiceprint_exemplars (
  id TEXT PRIMARY KEY NOT NULL, workspace_id TEXT NOT NULL, human_id TEXT NOT NULL,
  source_transcript_id TEXT NOT NULL, source_speaker_label TEXT NOT NULL, keyring_scope TEXT NOT NULL,
  keyring_key TEXT NOT NULL, created_at TEXT NOT NULL, deleted_at TEXT) STRICT;
)";

std::string candidate(const std::string& id, const std::string& transcript, int channel, const char* index,
                      int start, const std::string& expires, const char* deleted = "NULL") {
  return "INSERT INTO voiceprint_candidates VALUES ('" + id + "', 'w1', 'voiceprint_candidates', '" + id +
         "', 'local_only', 'p', 'v1', 'meeting', 's1', '" + transcript + "', 'a1', 'Speaker 1', " +
         std::to_string(channel) + ", " + index + ", " + std::to_string(start) + ", " + std::to_string(start + 1000) +
         ", 0.75, '" + expires + "', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z', " + deleted + ");";
}

struct Fixture {
  test_support::TempDir dir;
  db_core::Connection db = *db_core::Connection::open({.path = dir.path() / "app.db"});

  Fixture() {
    EXPECT_TRUE(db.execute(kSchema));
    std::string rows = candidate("c3", "t1", 0, "NULL", 500, "2026-03-01") + candidate("c1", "t1", 0, "NULL", 100, "2026-01-01") +
                       candidate("c2", "t1", 0, "2", 50, "2026-02-01") + candidate("c4", "t1", 1, "NULL", 10, "2026-02-01") +
                       candidate("gone", "t1", 0, "NULL", 0, "2020-01-01", "'2026-01-02'") +
                       candidate("other", "t2", 0, "NULL", 0, "2027-01-01");
    rows += "INSERT INTO voiceprint_exemplars VALUES ('e1', 'w1', 'h1', 't1', 'Speaker 1', 'voiceprint_exemplars', 'e1', "
            "'2026-01-01', NULL), ('e2', 'w1', 'h2', 't1', 'Speaker 1', 'voiceprint_exemplars', 'e2', '2026-01-02', NULL), "
            "('e3', 'w1', 'h3', 't1', 'Speaker 1', 'voiceprint_exemplars', 'e3', '2026-01-03', '2026-02-01');";
    EXPECT_TRUE(db.execute(rows));
  }
};

template <class T>
std::vector<std::string> ids(const std::vector<T>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    if constexpr (std::is_same_v<T, VoiceprintCandidate>) out.push_back(row.id);
    else out.push_back(row.keyring_key);
  }
  return out;
}

TEST(VoiceprintRowsTest, ReadStatements) {
  Fixture f;
  auto one = load_voiceprint_candidate(f.db, "c1");
  ASSERT_TRUE(one && *one);
  EXPECT_FALSE((*one)->speaker_index);
  EXPECT_FALSE((*one)->deleted_at);
  EXPECT_EQ((*one)->quality_score, 0.75);
  EXPECT_EQ((*one)->source_end_ms, 1100);
  EXPECT_FALSE(*load_voiceprint_candidate(f.db, "gone"));
  EXPECT_FALSE(*load_voiceprint_candidate(f.db, "missing"));

  EXPECT_EQ(ids(*voiceprint_candidates_of_speaker(f.db, "w1", "t1", 0, std::nullopt)),
            (std::vector<std::string>{"c1", "c3"}));
  EXPECT_EQ(ids(*voiceprint_candidates_of_speaker(f.db, "w1", "t1", 0, 2)), std::vector<std::string>{"c2"});
  EXPECT_EQ(ids(*voiceprint_candidates_of_transcript(f.db, "w1", "t1")),
            (std::vector<std::string>{"c1", "c3", "c2", "c4"}));
  EXPECT_EQ(ids(*expired_voiceprint_candidate_keys(f.db, "2026-02-01")), (std::vector<std::string>{"c1", "c2", "c4"}));
  EXPECT_EQ(ids(*other_human_exemplar_keys(f.db, "w1", "t1", "Speaker 1", "h1")), std::vector<std::string>{"e2"});
}

TEST(VoiceprintRowsTest, DecodingByNameAndStorageClass) {
  Fixture f;
  auto reordered = f.db.prepare(
      "SELECT deleted_at, updated_at, created_at, expires_at, quality_score, source_end_ms, source_start_ms, "
      "speaker_index, speaker_channel, source_speaker_label, source_attachment_id, source_transcript_id, "
      "source_session_id, capture_domain, model_version, model_provider, sync_scope, keyring_key, keyring_scope, "
      "workspace_id, id FROM voiceprint_candidates WHERE id = 'c2'");
  ASSERT_TRUE(reordered);
  ASSERT_TRUE(*reordered->step());
  auto decoded = read_voiceprint_candidate_row(*reordered);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded, **load_voiceprint_candidate(f.db, "c2"));

  struct Case {
    std::string sql;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"SELECT id FROM voiceprint_candidates WHERE id = 'c2'", "no column found for name: workspace_id"},
      {"SELECT id, workspace_id, keyring_scope, keyring_key, sync_scope, model_provider, model_version, "
       "capture_domain, source_session_id, source_transcript_id, source_attachment_id, source_speaker_label, "
       "speaker_channel, speaker_index, source_start_ms, source_end_ms, 1 AS quality_score FROM "
       "voiceprint_candidates WHERE id = 'c2'",
       "error occurred while decoding column \"quality_score\": mismatched types; value type f64 (as SQL type REAL) "
       "is not compatible with SQL type INTEGER"},
  };
  for (const auto& c : cases) {
    auto statement = f.db.prepare(c.sql);
    ASSERT_TRUE(statement);
    ASSERT_TRUE(*statement->step());
    auto row = read_voiceprint_candidate_row(*statement);
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error(), c.error);
  }
}

}  // namespace
}  // namespace transcription_plugin
