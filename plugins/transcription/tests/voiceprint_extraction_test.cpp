// Candidate extraction over the migrated database, the secure store and a recording in the session's
// folder, with a fake embedder: rows and vectors, the once-only rule, isolated-microphone self
// exemplars, refused writes, the recording's path rule, and racing calls.
#include "transcription-plugin/voiceprint_extraction.hpp"

#include "voiceprint_flow_fixture.hpp"

#include <audio-utils/wav.hpp>
#include <base/uuid.hpp>
#include <embedding/embedder.hpp>
#include <onnx/test_models.hpp>

#include <cmath>
#include <numbers>
#include <gtest/gtest.h>

#include "fakes.hpp"  // listener-core's log capture

namespace transcription_plugin {
namespace {

using listener_core::testing::LogCapture;

constexpr const char* kSession = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The user (ch0, no index) 0-3 s, the other side's speakers 0 and 1 at 3-6 s and 6-9 s.
constexpr const char* kWords =
    R"([{"id":"m","start_ms":0,"end_ms":3000,"channel":0},)"
    R"({"id":"a","start_ms":3000,"end_ms":6000,"channel":1,"speaker_index":0},)"
    R"({"id":"b","start_ms":6000,"end_ms":9000,"channel":1,"speaker_index":1}])";

// Gives every span a 256-value vector (as the model does) starting with its number of samples.
struct CountingEmbedder final : SpanEmbedder {
  std::expected<std::optional<std::vector<float>>, std::string> embed(std::span<const float> samples) override {
    std::vector<float> vector(256, 0.5f);
    vector[0] = static_cast<float>(samples.size());
    return std::optional<std::vector<float>>(std::move(vector));
  }
};

class Extraction : public testing::VoiceprintFlowTest {
 public:
  std::filesystem::path sessions = dir_.path() / "vault" / "sessions";
  std::filesystem::path folder = sessions / kSession;
  std::optional<bool> isolated;
  ExtractionEnvironment environment;

  void SetUp() override {
    VoiceprintFlowTest::SetUp();
    exec(std::string("INSERT INTO sessions (id, workspace_id, owner_user_id) VALUES ('") + kSession + "', 'w1', 'u1');"
         "INSERT INTO humans (id, workspace_id, name) VALUES ('u1', 'w1', 'Me');"
         "INSERT INTO transcripts (id, workspace_id, session_id, words_json) VALUES ('tx', 'w1', '" + kSession + "', '" +
         kWords + "');"
         "INSERT INTO session_attachments (id, workspace_id, session_id, size_bytes, sha256, relative_path, source_type, "
         "created_at) VALUES ('ax-later', 'w1', '" + kSession + "', 1, 'x', 'audio.wav', 'session_audio', '2'),"
         "('ax', 'w1', '" + kSession + "', 1, 'x', 'audio.wav', 'session_audio', '1');");
    std::filesystem::create_directories(folder);
    auto writer = audio_utils::WavWriter::create(folder / "audio.wav", {.channels = 2, .sample_rate = 16000});
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write_floats(std::vector<float>(2 * 16000 * 10, 0.25f)));
    ASSERT_TRUE(writer->finalize());
    environment.sessions_dir = sessions;
    environment.mic_isolation = [this](const std::string&) { return isolated; };
    environment.open_embedder = [] {
      return std::expected<std::unique_ptr<SpanEmbedder>, std::string>(std::make_unique<CountingEmbedder>());
    };
  }
  std::expected<std::uint32_t, std::string> extract(std::string audio = "", std::string transcript = "tx") {
    if (audio.empty()) audio = (folder / "audio.wav").string();
    return run(run_voiceprint_extraction(ctx(), environment, ExtractionRequest{kSession, transcript, audio}));
  }
};

TEST_F(Extraction, StoresOneCandidateWithItsVectorPerSpanOnce) {
  LogCapture log;
  auto stored = extract();
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, 3u);
  EXPECT_EQ(rows("SELECT source_speaker_label, capture_domain, speaker_channel, speaker_index, source_start_ms, "
                 "source_end_ms, quality_score, source_attachment_id, model_provider, model_version FROM "
                 "voiceprint_candidates ORDER BY source_start_ms"),
            (std::vector<std::string>{"ch0|direct_mic|0|<null>|0|3000|0.3|ax|pyannote|wespeaker-embedding-onnx-1",
                                      "ch1:s0|system_audio|1|0|3000|6000|0.3|ax|pyannote|wespeaker-embedding-onnx-1",
                                      "ch1:s1|system_audio|1|1|6000|9000|0.3|ax|pyannote|wespeaker-embedding-onnx-1"}));
  // one expiry for the call, 45 days on; ids are v4 UUIDs and name the vectors
  const auto expiry = rows("SELECT DISTINCT expires_at FROM voiceprint_candidates");
  ASSERT_EQ(expiry.size(), 1u);
  const auto expected = voiceprint_time_text(voiceprint_now() + std::chrono::hours(24 * 45));
  EXPECT_EQ(expiry[0].substr(0, 16), expected.substr(0, 16));
  for (const auto& id : rows("SELECT id FROM voiceprint_candidates")) {
    EXPECT_TRUE(base::is_uuid_text(id) && id[14] == '4') << id;
    auto vector = decode_voiceprint_embedding(secret(kCandidateScope, id).value_or(""));
    ASSERT_TRUE(vector && vector->size() == 256) << id;
    EXPECT_EQ(vector->front(), 48000);
  }
  EXPECT_EQ(log.named("voiceprint_candidates_extracted").size(), 1u);
  EXPECT_TRUE(log.named("isolated_mic_self_exemplars_confirmed").empty());  // no verdict: nothing promoted

  EXPECT_EQ(extract().value(), 0u);
  EXPECT_EQ(rows("SELECT count(*) FROM voiceprint_candidates"), std::vector<std::string>{"3"});
  EXPECT_EQ(extract("", "t1").value(), 0u);  // a transcript of another session
}

TEST_F(Extraction, AnIsolatedMicrophoneMakesTheUsersSpeakersExemplarsOfTheOwner) {
  isolated = true;
  LogCapture log;
  ASSERT_EQ(extract().value(), 3u);
  EXPECT_EQ(rows("SELECT source_speaker_label, human_id, confirmation_source, label_confidence FROM voiceprint_exemplars"),
            std::vector<std::string>{"ch0|u1|isolated_mic_capture|0.9"});
  auto confirmed = log.named("isolated_mic_self_exemplars_confirmed");
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_NE(base::log::format_line(confirmed[0]).find("promoted=1"), std::string::npos);
  EXPECT_TRUE(consistency().live_without_secret.empty());
  EXPECT_TRUE(consistency().secrets_without_row.empty());
}

TEST_F(Extraction, RefusedWritesSkipTheirSpansAndLeaveNothingBehind) {
  // every vector write refused: no rows, one warning per span
  backend().set_rule([](std::string_view op, const std::string&) { return op == "write"; });
  {
    LogCapture log;
    EXPECT_EQ(extract().value(), 0u);
    EXPECT_EQ(log.named("voiceprint_candidate_secret_write_failed").size(), 3u);
  }
  backend().set_rule(nullptr);
  // the attachment found belongs to another workspace: every insert fails and its vector goes again
  exec("UPDATE session_attachments SET workspace_id = 'w2' WHERE id = 'ax'");
  LogCapture log;
  EXPECT_EQ(extract().value(), 0u);
  auto failures = log.named("voiceprint_candidate_insert_failed");
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_NE(base::log::format_line(failures[0]).find("voiceprint exemplar source does not exist"), std::string::npos);
  EXPECT_TRUE(rows("SELECT id FROM voiceprint_candidates").empty());
  EXPECT_TRUE(backend().targets().empty());
}

TEST_F(Extraction, OnlyARecordingInsideTheSessionsOwnFolderIsRead) {
  const auto outside = dir_.path() / "elsewhere.wav";
  std::filesystem::copy_file(folder / "audio.wav", outside);
  std::filesystem::create_symlink(outside, folder / "linked.wav");
  std::filesystem::create_directories(sessions / "other");
  std::filesystem::copy_file(folder / "audio.wav", sessions / "other" / "audio.wav");
  for (const auto& path : {outside, folder / "linked.wav", folder / ".." / "other" / "audio.wav", folder}) {
    auto refused = extract(path.string());
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), "audio path is outside the session folder");
  }
  EXPECT_EQ(extract((folder / "missing.wav").string()).value(), 0u);
  EXPECT_TRUE(rows("SELECT id FROM voiceprint_candidates").empty());
  EXPECT_EQ(extract((folder / "." / "audio.wav").string()).value(), 3u);
}

// The generated speaker-embedding graph (band energies to two directions) through the real runtime.
struct GraphEmbedder final : SpanEmbedder {
  embedding::SpeakerEmbedder embedder;
  explicit GraphEmbedder(embedding::SpeakerEmbedder e) : embedder(std::move(e)) {}
  std::expected<std::optional<std::vector<float>>, std::string> embed(std::span<const float> samples) override {
    auto vector = embedding::embedding_compute(embedder, samples);
    if (!vector) return std::unexpected(vector.error().text());
    return std::move(*vector);
  }
};

TEST_F(Extraction, OneExtractionThroughTheSyntheticEmbeddingGraph) {
  {
    auto writer = audio_utils::WavWriter::create(folder / "audio.wav", {.channels = 2, .sample_rate = 48000});
    std::vector<float> samples;
    for (int i = 0; i < 48000 * 10; ++i) {
      const float t = static_cast<float>(i) / 48000.0f;
      samples.push_back(0.3f * std::sin(2 * std::numbers::pi_v<float> * 300.0f * t));
      samples.push_back(0.3f * std::sin(2 * std::numbers::pi_v<float> * 3000.0f * t));
    }
    ASSERT_TRUE(writer->write_floats(samples));
    ASSERT_TRUE(writer->finalize());
  }
  environment.open_embedder = []() -> std::expected<std::unique_ptr<SpanEmbedder>, std::string> {
    auto loaded = embedding::embedding_model_load(onnx::testing::test_model("synthetic/embedding.onnx"));
    if (!loaded) return std::unexpected(loaded.error().text());
    return std::make_unique<GraphEmbedder>(std::move(*loaded));
  };
  auto stored = extract();
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, 3u);
  for (const auto& id : rows("SELECT id FROM voiceprint_candidates")) {
    auto vector = decode_voiceprint_embedding(secret(kCandidateScope, id).value_or(""));
    ASSERT_TRUE(vector) << id;
    EXPECT_EQ(vector->size(), 256u);
  }
}

TEST_F(Extraction, RacingCallsForOneTranscriptStoreItsSpansOnce) {
  auto race = [&]() -> async::Task<std::uint32_t> {
    auto a = async::spawn(run_voiceprint_extraction(ctx(), environment,
                                                    ExtractionRequest{kSession, "tx", (folder / "audio.wav").string()}));
    auto b = async::spawn(run_voiceprint_extraction(ctx(), environment,
                                                    ExtractionRequest{kSession, "tx", (folder / "audio.wav").string()}));
    auto first = co_await a.join();
    auto second = co_await b.join();
    co_return first.value().value() + second.value().value();
  };
  EXPECT_EQ(run(race()), 3u);
  EXPECT_EQ(rows("SELECT count(*) FROM voiceprint_candidates"), std::vector<std::string>{"3"});
  EXPECT_TRUE(consistency().secrets_without_row.empty());
  EXPECT_TRUE(consistency().live_without_secret.empty());
}

}  // namespace
}  // namespace transcription_plugin
