// Known speakers of a batch run from the session's participants, their exemplars and vectors.
#include "transcription-plugin/known_speakers.hpp"

#include "voiceprint_flow_fixture.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "fakes.hpp"  // listener-core's log capture

namespace transcription_plugin {
namespace {

using listener_core::testing::LogCapture;

class KnownSpeakers : public testing::VoiceprintFlowTest {
 public:
  void exemplar(const std::string& id, const std::string& human, const std::string& created,
                const std::string& version = std::string(kVoiceprintModelVersion)) {
    exec("INSERT INTO voiceprint_exemplars (id, workspace_id, human_id, keyring_key, model_provider, model_version, "
         "capture_domain, confirmation_source, source_session_id, source_transcript_id, source_attachment_id, "
         "source_speaker_label, source_start_ms, source_end_ms, quality_score, label_confidence, created_at) VALUES ('" +
         id + "', 'w1', '" + human + "', '" + id + "', 'pyannote', '" + version +
         "', 'system_audio', 'manual_speaker_assignment', 's0', 't0', 'a0', 'ch1:s0', 0, 1, 0.5, 1.0, '" + created + "')");
  }
  // The Base64 text of `bytes` zero bytes.
  static std::string zeros(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes, 0);
    std::string text(sodium_base64_encoded_len(bytes, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), raw.data(), raw.size(), sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    return text;
  }
};

TEST_F(KnownSpeakers, EachPersonOnceInParticipantOrderWithUsableVectorsOnly) {
  exec("INSERT INTO humans (id, workspace_id, name) VALUES ('h3', 'w1', 'Cy');"
       "INSERT INTO session_participants (id, workspace_id, session_id, human_id, source, created_at) VALUES "
       "('p1', 'w1', 's1', 'h2', 'calendar', '1'), ('p2', 'w1', 's1', 'h1', 'calendar', '2'), "
       "('p3', 'w1', 's1', 'h2', 'manual', '3'), ('p4', 'w1', 's1', '', 'manual', '4'), "
       "('p5', 'w1', 's1', 'h3', 'calendar', '5'), ('p6', 'w1', 's1', 'h1', 'excluded', '0');");
  exemplar("b2", "h2", "2026-01-02");
  exemplar("b1", "h2", "2026-01-01");
  exemplar("b3", "h2", "2026-01-03");
  exemplar("a-old", "h1", "2026-01-01", "older");  // another model
  exemplar("a-1022", "h1", "2026-01-02");
  exemplar("a-1024", "h1", "2026-01-03");
  exemplar("c-missing", "h3", "2026-01-01");
  const std::vector<float> one = {1.0f, 2.0f};
  for (const char* id : {"b1", "b2", "b3", "a-old"}) put_secret(kExemplarScope, id, encode_voiceprint_embedding(one));
  put_secret(kExemplarScope, "a-1022", zeros(1022));
  put_secret(kExemplarScope, "a-1024", zeros(1024));

  LogCapture log;
  auto known = run(load_known_speakers(ctx(), "s1"));
  std::vector<std::pair<std::string, std::size_t>> got;
  for (const auto& k : known) got.emplace_back(k.human_id, k.embedding.size());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::size_t>>{{"h2", 2}, {"h2", 2}, {"h2", 2}, {"h1", 256}}));
  auto loaded = log.named("known_speakers_loaded");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_NE(base::log::format_line(loaded[0]).find("exemplars=4 humans=3"), std::string::npos)
      << base::log::format_line(loaded[0]);

  // the first vector cannot be read: the others still load, with no warning
  backend().set_rule(testing::failing("read", kExemplarScope, "b1"));
  EXPECT_EQ(run(load_known_speakers(ctx(), "s1")).size(), 3u);
}

TEST_F(KnownSpeakers, NothingToLoadOrAFailingReadGivesAnEmptyList) {
  LogCapture log;
  EXPECT_TRUE(run(load_known_speakers(ctx(), "s1")).empty());
  EXPECT_FALSE(log.contains("known_speakers_loaded"));
  exec("DROP TABLE session_participants");
  EXPECT_TRUE(run(load_known_speakers(ctx(), "s1")).empty());
  EXPECT_EQ(log.named("known_speakers_participants_failed").size(), 1u);
}

}  // namespace
}  // namespace transcription_plugin
