#include <vaviroru2-core/post_processing.hpp>

#include <async/testing.hpp>
#include <base/log.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include "fake_sink.hpp"
#include "transcripts.hpp"
#include "wav_fixtures.hpp"

namespace vaviroru2_core {
namespace {

using namespace testing;
constexpr auto none = std::nullopt;

BatchChannel labelled(std::vector<std::uint64_t> labels) {
  std::vector<BatchWord> words;
  double t = 0;
  for (auto l : labels) words.push_back(word(t, t + 1, l)), t += 1;
  return channel_of({words});
}

TEST(ConsolidationPlanTest, WhichChannelsAreConsideredAndConsolidated) {
  const auto mic = labelled({0, 1, 2});
  const auto quiet = channel_of({{word(0, 1, 0)}});
  struct Case {
    const char* what;
    ListenParams params;
    std::vector<BatchChannel> channels;
    bool profiles;
    std::vector<std::size_t> consolidated;
    std::vector<ChannelAudioSource> sources;
    bool mark;
  } cases[] = {
      {"mono file, one speaker, no profiles", counts(1, none, none, 1), {labelled({0})}, false, {}, {}, false},
      {"mono file, three labels over a cap of 2", counts(2, none, none, 1), {mic}, false, {0},
       {ChannelAudioSource::channel(0)}, false},
      {"mono response of a stereo file", counts(2, none, none, 2), {mic}, false, {0}, {ChannelAudioSource::all_channels()},
       false},
      {"mono response of a 3-channel file", counts(2, none, none, 3), {mic}, false, {}, {}, false},
      {"no cap, no profiles", counts(none, none, none, 1), {mic}, false, {}, {}, false},
      {"profiles take one speaker too", counts(none, none, none, 1), {labelled({0})}, true, {0},
       {ChannelAudioSource::channel(0)}, false},
      {"stereo, not shared: channel 1 only", counts(none, none, 2, 2), {mic, mic}, false, {1},
       {ChannelAudioSource::channel(1)}, false},
      {"stereo, shared: channel 0 as well", counts(2, none, none, 2), {mic, quiet}, false, {0},
       {ChannelAudioSource::channel(0)}, false},
      {"stereo, shared, within the cap: marked", counts(3, none, none, 2), {labelled({0, 1}), quiet}, false, {}, {}, true},
      {"stereo response of a mono file", counts(none, none, 1, 1), {mic, mic}, true, {}, {}, false},
  };
  for (const auto& c : cases) {
    const auto plan = plan_consolidation(c.params, response_of(c.channels), c.profiles);
    std::vector<std::size_t> indexes;
    std::vector<ChannelAudioSource> sources;
    for (const auto& ch : plan.channels) indexes.push_back(ch.channel_index), sources.push_back(ch.audio_source);
    EXPECT_EQ(indexes, c.consolidated) << c.what;
    EXPECT_EQ(sources, c.sources) << c.what;
    EXPECT_EQ(plan.mark_shared_mic, c.mark) << c.what;
  }
  const auto shared = plan_consolidation(counts(2, none, none, 2), response_of({mic, quiet}), false);
  ASSERT_EQ(shared.channels.size(), 1u);
  EXPECT_TRUE(shared.channels[0].shared_mic_candidate);
  EXPECT_EQ(shared.channels[0].max_speakers, 2u);
  EXPECT_EQ(shared.channels[0].word_timings[0].size(), 3u);
}

TEST(DiarizationSelectionTest, OnlyChannelsWithoutLabels) {
  EXPECT_TRUE(select_diarization_channels(counts(none, none, none, 1), response_of({labelled({0})}), false).empty());
  EXPECT_TRUE(select_diarization_channels(counts(none, none, none, 1), response_of({channel_of({})}), false).empty());
  const auto selected = select_diarization_channels(
      counts(none, none, none, 1), response_of({channel_of({{word(0, 1), word(2, 3)}, {word(4, 5)}})}), false);
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0].word_spans.size(), 2u);
  EXPECT_EQ(selected[0].word_spans[0][1].start, 2.0);
}

class StepFixture : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = base::log::set_subscriber(log_); }
  void TearDown() override { base::log::set_subscriber(previous_); }

  SpeakerStepInput input(BatchProvider provider, ListenParams params) {
    SpeakerStepInput in;
    in.session_id = "session-7";
    in.audio_path = write_recording(dir_.path() / "rec.wav", 1, 16000, 4.0);
    in.provider = provider;
    in.params = params;
    in.sink = sink_;
    return in;
  }
  const base::log::Event* event(std::string_view name) {
    events_ = log_->events();
    for (const auto& e : events_)
      if (e.name == name) return &e;
    return nullptr;
  }
  static std::string field(const base::log::Event& e, std::string_view name) {
    for (const auto& f : e.fields)
      if (f.name == name) {
        if (auto* text = std::get_if<std::string>(&f.value)) return *text;
        return base::log::format_value(f.value);
      }
    return "<missing>";
  }

  test_support::TempDir dir_;
  std::shared_ptr<FakeSink> sink_ = fake_sink();
  std::shared_ptr<base::log::CapturingSubscriber> log_ = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous_;
  std::vector<base::log::Event> events_;
};

struct FixedRunner : DiarizationRunner {
  std::expected<pyannote_local::DiarizationResult, std::string> run(pyannote_local::AudioSampleSource&,
                                                                    const pyannote_local::DiarizationRunOptions&) override {
    pyannote_local::DiarizationResult r;
    r.turns = {{0, 2, 0}, {2, 4, 1}};
    r.speakers.resize(2);
    return r;
  }
};

DiarizationLoader loader_of(std::function<std::expected<std::unique_ptr<DiarizationRunner>, std::string>()> f) {
  return [f](const pyannote_local::LocalDiarizationConfig&) { return f(); };
}

TEST_F(StepFixture, LocalDiarizationWritesLabelsAndLogsItsSummary) {
  auto response = response_of({channel_of({{word(0.5, 1), word(2.5, 3)}})});
  SpeakerStepModels models;
  models.diarization = loader_of([] { return std::unique_ptr<DiarizationRunner>(std::make_unique<FixedRunner>()); });
  async::testing::run_paused(improve_speakers(input(BatchProvider::whispercpp, counts(none, none, none, 1)), response,
                                              models));
  const auto& words = response.results.channels[0].alternatives[0].words;
  EXPECT_EQ(words[0].speaker, 0u);
  EXPECT_EQ(words[1].speaker, 1u);
  EXPECT_EQ(response.metadata["diarization"]["channel_speakers"], nlohmann::json::parse("[[0,2]]"));
  const auto* done = event("local_diarization_completed");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->level, base::log::Level::info);
  EXPECT_EQ(field(*done, "corvane.stt.provider.name"), "pyannote-local");
  EXPECT_EQ(field(*done, "diarization.channels"), "1");
  EXPECT_EQ(field(*done, "diarization.speakers"), "[(0, 2)]");
  EXPECT_EQ(field(*done, "diarization.identified"), "0");
  EXPECT_EQ(field(*done, "diarization.shared_mic"), "false");
  EXPECT_NE(field(*done, "elapsed_ms"), "<missing>");
  EXPECT_FALSE(sink_->fractions().empty());
  for (const auto& id : sink_->job_ids()) EXPECT_EQ(id, "session-7");
}

TEST_F(StepFixture, FailedOrBrokenJobsKeepTheTranscript) {
  const auto original = response_of({channel_of({{word(0.5, 1), word(2.5, 3)}})});
  {
    auto response = original;
    SpeakerStepModels models;
    models.diarization = loader_of([] {
      return std::expected<std::unique_ptr<DiarizationRunner>, std::string>(
          std::unexpected("speaker segmentation model is not embedded in this build"));
    });
    async::testing::run_paused(
        improve_speakers(input(BatchProvider::whispercpp, counts(none, none, none, 1)), response, models));
    EXPECT_EQ(response, original);
    const auto* failed = event("local_diarization_failed");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->level, base::log::Level::warn);
    EXPECT_EQ(field(*failed, "error.type"), "local_diarization_failed");
    for (const auto& f : failed->fields)
      EXPECT_EQ(base::log::format_value(f.value).find("embedded"), std::string::npos) << "the error text is not logged";
  }
  {
    auto response = original;
    SpeakerStepModels models;
    models.diarization = loader_of([]() -> std::expected<std::unique_ptr<DiarizationRunner>, std::string> {
      throw std::runtime_error("boom");
    });
    auto in = input(BatchProvider::am, counts(none, none, none, 1));
    in.base_url = "http://localhost:50060";
    async::testing::run_paused(improve_speakers(in, response, models));
    EXPECT_EQ(response, original);
    const auto* join = event("local_diarization_task_join_failed");
    ASSERT_TRUE(join);
    EXPECT_EQ(join->level, base::log::Level::error);
    EXPECT_EQ(field(*join, "error.type"), "local_task_join_failed");
  }
  {
    auto response = response_of({labelled({0, 1, 2})});
    const auto before = response;
    SpeakerStepModels models;
    models.embedder = [] {
      return std::expected<std::unique_ptr<WindowEmbedder>, std::string>(std::unexpected("no model"));
    };
    async::testing::run_paused(improve_speakers(input(BatchProvider::deepgram, counts(2, none, none, 1)), response, models));
    EXPECT_EQ(response, before);
    const auto* failed = event("speaker_consolidation_failed");
    ASSERT_TRUE(failed);
    EXPECT_EQ(field(*failed, "corvane.stt.provider.name"), "wespeaker-local");
    EXPECT_EQ(field(*failed, "error.type"), "speaker_consolidation_failed");
  }
}

struct SameVoice : WindowEmbedder {
  std::expected<std::optional<std::vector<float>>, std::string> compute(std::span<const float>) override {
    return std::vector<float>{1, 0};
  }
};

TEST_F(StepFixture, ConsolidationRenumbersAndLogs) {
  auto response = response_of({channel_of({{word(0, 1.5, 4), word(2, 3.5, 9)}})});
  SpeakerStepModels models;
  models.embedder = [] { return std::expected<std::unique_ptr<WindowEmbedder>, std::string>(std::make_unique<SameVoice>()); };
  async::testing::run_paused(improve_speakers(input(BatchProvider::deepgram, counts(1, none, none, 1)), response, models));
  const auto& words = response.results.channels[0].alternatives[0].words;
  EXPECT_EQ(words[0].speaker, 0u);
  EXPECT_EQ(words[1].speaker, 0u);
  const auto* done = event("speaker_consolidation_completed");
  ASSERT_TRUE(done);
  EXPECT_EQ(field(*done, "consolidation.channels"),
            "[ChannelConsolidation { index: 0, before: 2, after: 1, identified: 0 }]");
  EXPECT_FALSE(event("local_diarization_completed"));
}

TEST_F(StepFixture, NothingToDoLogsNothing) {
  auto labelled_local = response_of({labelled({0, 1})});
  const auto before = labelled_local;
  async::testing::run_paused(improve_speakers(input(BatchProvider::whispercpp, counts(none, none, none, 1)), labelled_local));
  EXPECT_EQ(labelled_local, before);
  auto one_speaker = response_of({labelled({0, 0})});
  async::testing::run_paused(improve_speakers(input(BatchProvider::deepgram, counts(none, none, none, 1)), one_speaker));
  EXPECT_TRUE(log_->events().empty());
  EXPECT_TRUE(sink_->fractions().empty());
}

}  // namespace
}  // namespace vaviroru2_core
