#include "db-app/voiceprint_ops.hpp"

#include "fixture.hpp"

namespace db_app {
namespace {

class VoiceprintLookupTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    migrate();
    insert("vc-none", "NULL", "NULL");
    insert("vc-zero", "0", "NULL");
    insert("vc-gone", "1", "'2026-02-01T00:00:00.000Z'");
  }

  void insert(const std::string& id, const std::string& speaker_index, const std::string& deleted_at) {
    exec("INSERT INTO voiceprint_candidates (id, workspace_id, keyring_key, model_provider, model_version, "
         "capture_domain, source_session_id, source_transcript_id, source_attachment_id, source_speaker_label, "
         "speaker_channel, speaker_index, source_start_ms, source_end_ms, quality_score, expires_at, created_at, "
         "updated_at, deleted_at) VALUES ('" + id + "', 'w1', '" + id + "', 'pyannote', 'v3', 'microphone', 's1', "
         "'t1', 'a1', 'Speaker 1', 1, " + speaker_index + ", 1000, 4000, 0.75, '2026-03-01T00:00:00.000Z', "
         "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:01.000Z', " + deleted_at + ")");
  }
};

TEST_F(VoiceprintLookupTest, LoadsTheLiveCandidateWithItsSpeakerIndex) {
  auto none = load_voiceprint_candidate(conn(), "vc-none");
  ASSERT_TRUE(none.has_value()) << none.error().to_string();
  ASSERT_TRUE(none->has_value());
  const VoiceprintCandidateRow expected{"vc-none", "w1", "voiceprint_candidates", "vc-none", "local_only",
                                        "pyannote", "v3", "microphone", "s1", "t1", "a1", "Speaker 1", 1,
                                        std::nullopt, 1000, 4000, 0.75, "2026-03-01T00:00:00.000Z",
                                        "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:01.000Z", std::nullopt};
  EXPECT_EQ(**none, expected);

  auto zero = load_voiceprint_candidate(conn(), "vc-zero");
  ASSERT_TRUE(zero.has_value() && zero->has_value());
  EXPECT_EQ((*zero)->speaker_index, std::optional<std::int64_t>(0));
}

TEST_F(VoiceprintLookupTest, DeletedMissingAndInjectedIdsFindNothing) {
  for (const std::string id : {"vc-gone", "no-such", "VC-NONE", "vc-none' OR '1'='1"}) {
    auto row = load_voiceprint_candidate(conn(), id);
    ASSERT_TRUE(row.has_value()) << row.error().to_string();
    EXPECT_FALSE(row->has_value()) << id;
  }
}

TEST_F(VoiceprintLookupTest, SeesACandidateInsertedEarlierInTheCallersTransaction) {
  ASSERT_TRUE(conn().begin("BEGIN IMMEDIATE").has_value());
  insert("vc-new", "2", "NULL");
  auto row = load_voiceprint_candidate(conn(), "vc-new");
  ASSERT_TRUE(row.has_value()) << row.error().to_string();
  ASSERT_TRUE(row->has_value());
  EXPECT_EQ((*row)->speaker_index, std::optional<std::int64_t>(2));
  ASSERT_TRUE(conn().rollback().has_value());

  auto after = load_voiceprint_candidate(conn(), "vc-new");
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->has_value());
}

}  // namespace
}  // namespace db_app
