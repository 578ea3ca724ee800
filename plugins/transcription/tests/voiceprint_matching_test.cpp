// Voiceprint matching of a transcript over the migrated database and the secure store: candidate
// persons, similarity and elimination, the conditional write and its one retry.
#include "transcription-plugin/voiceprint_matching.hpp"

#include "voiceprint_flow_fixture.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"  // listener-core's log capture

namespace transcription_plugin {
namespace {

using listener_core::testing::LogCapture;

// Words of the user (ch0 s0) and three speakers of the other side (ch1 s0..s2).
constexpr const char* kWords =
    R"([{"id":"m","start_ms":0,"end_ms":100,"channel":0,"speaker_index":0},)"
    R"({"id":"a","start_ms":100,"end_ms":200,"channel":1,"speaker_index":0},)"
    R"({"id":"b","start_ms":200,"end_ms":300,"channel":1,"speaker_index":1},)"
    R"({"id":"c","start_ms":300,"end_ms":400,"channel":1,"speaker_index":2}])";

std::vector<float> unit(std::size_t axis) {
  std::vector<float> v(8, 0.0f);
  v[axis] = 1.0f;
  return v;
}

class Matching : public testing::VoiceprintFlowTest {
 public:
  void SetUp() override {
    VoiceprintFlowTest::SetUp();
    exec(std::string("UPDATE transcripts SET words_json = '") + kWords + "' WHERE id = 't1';"
         "INSERT INTO humans (id, workspace_id, name, email) VALUES ('u1', 'w1', 'Me', 'Me@Example.com'),"
         "  ('h-me', 'w1', 'Me again', 'me@example.COM'), ('h3', 'w1', 'Cy', 'cy@example.com');"
         "INSERT INTO session_participants (id, workspace_id, session_id, human_id, source, created_at) VALUES"
         "  ('p0', 'w1', 's1', 'u1', 'calendar', '1'), ('p1', 'w1', 's1', 'h-me', 'calendar', '2'),"
         "  ('p2', 'w1', 's1', 'h1', 'calendar', '3'), ('p3', 'w1', 's1', 'h2', 'calendar', '4'),"
         "  ('p4', 'w1', 's1', 'h3', 'calendar', '5'), ('p5', 'w1', 's1', 'h1', 'manual', '6');");
    exemplar("e1", "h1", unit(1));
    exemplar("e2", "h2", unit(2));
  }
  void exemplar(const std::string& id, const std::string& human, const std::vector<float>& vector,
                const std::string& version = std::string(kVoiceprintModelVersion)) {
    exec("INSERT INTO voiceprint_exemplars (id, workspace_id, human_id, keyring_key, model_provider, model_version, "
         "capture_domain, confirmation_source, source_session_id, source_transcript_id, source_attachment_id, "
         "source_speaker_label, source_start_ms, source_end_ms, quality_score, label_confidence) VALUES ('" +
         id + "', 'w1', '" + human + "', '" + id + "', 'pyannote', '" + version +
         "', 'system_audio', 'manual_speaker_assignment', 's0', 't0', 'a0', 'ch1:s0', 0, 1, 0.5, 1.0)");
    put_secret(kExemplarScope, id, encode_voiceprint_embedding(vector));
  }
  FreshMatchInput fresh(std::string hints = "[]") {
    FreshMatchInput input;
    for (std::int64_t i = 0; i < 3; ++i)
      input.spans.push_back({SpeakerSpan{SpeakerKey{1, i}, 0, 1500, 0.15}, unit(static_cast<std::size_t>(i + 1))});
    input.spans.push_back({SpeakerSpan{SpeakerKey{0, 0}, 0, 1500, 0.15}, unit(1)});  // the user: never probed
    input.words_json = kWords;
    input.speaker_hints_json = std::move(hints);
    return input;
  }
  std::expected<void, std::string> match(std::optional<FreshMatchInput> input) {
    return run(match_transcript_voiceprints(ctx(), "w1", "t1", "s1", std::move(input)));
  }
  std::string hints() { return rows("SELECT speaker_hints_json FROM transcripts WHERE id = 't1'").at(0); }
  // "<word id>=<human id>/<source>" of the automatic hints.
  std::vector<std::string> assigned() {
    std::vector<std::string> out;
    for (const auto& hint : nlohmann::json::parse(hints())) {
      if (hint["type"] != "automatic_speaker_assignment") continue;
      auto value = nlohmann::json::parse(hint["value"].get<std::string>());
      out.push_back(hint["word_id"].get<std::string>() + "=" + value["human_id"].get<std::string>() + "/" +
                    value["source"].get<std::string>());
    }
    return out;
  }
};

TEST_F(Matching, SimilarityThenEliminationWithTheOwnerLeftOutAndASecondRunWritesNothing) {
  LogCapture log;
  ASSERT_TRUE(match(fresh()));
  EXPECT_EQ(assigned(), (std::vector<std::string>{"a=h1/voiceprint", "b=h2/voiceprint", "c=h3/elimination"}));
  auto events = log.named("voiceprint_speakers_assigned");
  ASSERT_EQ(events.size(), 1u);
  const auto line = base::log::format_line(events[0]);
  EXPECT_NE(line.find("assigned=3 by_elimination=1"), std::string::npos) << line;
  EXPECT_NE(hints().find(R"(\"confidence\":1,)"), std::string::npos) << hints();

  const auto written = hints();
  LogCapture second;
  ASSERT_TRUE(match(std::nullopt));  // no candidates stored: nothing to match
  ASSERT_TRUE(match(fresh(written)));
  EXPECT_EQ(hints(), written);
  EXPECT_TRUE(second.named("voiceprint_speakers_assigned").empty());
}

TEST_F(Matching, FewerThanTwoOtherPersonsWriteNothing) {
  // h1 twice, the owner by id and by e-mail in another case: one person only once h2 and h3 leave
  exec("DELETE FROM session_participants WHERE human_id IN ('h2', 'h3')");
  ASSERT_TRUE(match(fresh()));
  EXPECT_EQ(hints(), "[]");
}

TEST_F(Matching, AConflictingEditIsKeptAndChangedWordsStopTheRun) {
  // The stored hints differ from the text read: the user assigned speaker b to h2 meanwhile.
  const std::string edited =
      R"([{"id":"u","word_id":"b","type":"user_speaker_assignment","value":{"human_id":"h2"}}])";
  exec("UPDATE transcripts SET speaker_hints_json = '" + edited + "' WHERE id = 't1'");
  LogCapture log;
  ASSERT_TRUE(match(fresh("[]")));
  EXPECT_EQ(log.named("voiceprint_assignment_hints_conflict").size(), 1u);
  // h1 goes to a; b keeps the user's h2; c with h3 by elimination
  EXPECT_EQ(assigned(), (std::vector<std::string>{"a=h1/voiceprint", "c=h3/elimination"}));
  EXPECT_NE(hints().find("user_speaker_assignment"), std::string::npos);

  exec("UPDATE transcripts SET speaker_hints_json = '[]'");
  auto input = fresh("[]");
  input.words_json = R"([{"id":"a","start_ms":100,"end_ms":200,"channel":1,"speaker_index":0}])";
  exec("UPDATE transcripts SET speaker_hints_json = '[{\"type\":\"x\"}]'");  // and the hints changed too
  ASSERT_TRUE(match(std::move(input)));
  EXPECT_EQ(hints(), R"([{"type":"x"}])");
}

TEST_F(Matching, StoredCandidatesOfTheCurrentModelWithTheirVectorsAreMatched) {
  for (std::int64_t i = 0; i < 2; ++i) {
    const std::string id = "c" + std::to_string(i);
    auto c = testing::new_candidate(id);
    c.speaker_index = i;
    const std::string label = source_speaker_label(1, i);
    c.source_speaker_label = label;
    ASSERT_TRUE(insert_voiceprint_candidate(conn(), c));
    put_secret(kCandidateScope, id, encode_voiceprint_embedding(unit(static_cast<std::size_t>(i + 1))));
  }
  auto other = testing::new_candidate("c-old");
  other.model_version = "older";
  other.speaker_index = 2;
  ASSERT_TRUE(insert_voiceprint_candidate(conn(), other));
  put_secret(kCandidateScope, "c-old", encode_voiceprint_embedding(unit(3)));
  exemplar("e3", "h3", unit(3), "older");  // ignored: another model

  ASSERT_TRUE(match(FreshMatchInput{}));  // empty fresh input: the stored way
  // two speakers matched; three speakers and three persons with one of each left: elimination
  EXPECT_EQ(assigned(), (std::vector<std::string>{"a=h1/voiceprint", "b=h2/voiceprint", "c=h3/elimination"}));

  // candidates of a speaker the transcript no longer has: nothing is written
  exec("UPDATE transcripts SET words_json = '[{\"id\":\"a\",\"channel\":1,\"speaker_index\":0}]', "
       "speaker_hints_json = '[]'");
  ASSERT_TRUE(match(std::nullopt));
  EXPECT_EQ(hints(), "[]");
}

}  // namespace
}  // namespace transcription_plugin
