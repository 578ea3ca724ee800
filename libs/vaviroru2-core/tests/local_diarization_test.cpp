#include <vaviroru2-core/local_diarization.hpp>

#include <vaviroru2-core/channel_files.hpp>

#include <async/testing.hpp>
#include <onnx/test_models.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fake_sink.hpp"
#include "transcripts.hpp"
#include "wav_fixtures.hpp"

namespace vaviroru2_core {
namespace {

using namespace testing;
using pyannote_local::DiarizationResult;
using pyannote_local::DiarizationRunOptions;
using pyannote_local::DiarizedSpeaker;
using pyannote_local::DiarizedTurn;
using pyannote_local::TimeSpan;
constexpr auto none = std::nullopt;

TEST(LocalBatchRunTest, ProvidersAndBaseUrls) {
  struct Case {
    BatchProvider provider;
    const char* url;
    bool local;
  } cases[] = {
      {BatchProvider::am, "http://localhost:50060/v1/listen", true},
      {BatchProvider::am, "https://127.0.0.1", true},
      {BatchProvider::am, "http://[::1]:9000/x", true},
      {BatchProvider::am, "localhost:8080", true},
      {BatchProvider::am, "http://0.0.0.0:", true},
      {BatchProvider::am, "http://localhost?x=1", true},
      {BatchProvider::am, "http://LOCALHOST:8080", false},
      {BatchProvider::am, "http://user@localhost:8080", false},
      {BatchProvider::am, "http://localhost:80a", false},
      {BatchProvider::am, "http://192.168.1.5:8080", false},
      {BatchProvider::openai, "", false},
      {BatchProvider::deepgram, "https://api.deepgram.com", false},
      {BatchProvider::whispercpp, "", true},
      {BatchProvider::sorvel, "https://example.com", true},
      {BatchProvider::applespeech, "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_batch_run(c.provider, c.url), c.local) << c.url;
}

// A pipeline that answers from a script and records how it was called.
struct Script {
  std::vector<DiarizationResult> results;  // one per run, in order
  std::vector<DiarizationRunOptions> calls;
  std::vector<std::uint64_t> lengths;
  std::vector<float> first_samples;
  int loads = 0;
  std::optional<std::string> load_error;
  bool check_cancel_first = false;
  std::vector<float> progress_steps;
  std::function<void(std::size_t)> before_run;
};

class ScriptedRunner : public DiarizationRunner {
 public:
  explicit ScriptedRunner(Script& script) : script_(script) {}
  std::expected<DiarizationResult, std::string> run(pyannote_local::AudioSampleSource& audio,
                                                    const DiarizationRunOptions& options) override {
    if (script_.before_run) script_.before_run(script_.calls.size());
    script_.calls.push_back(options);
    script_.lengths.push_back(*audio.total_samples());
    std::vector<float> window(100);
    if (auto read = audio.read_samples(1000, window); !read) return std::unexpected(read.error().text());
    script_.first_samples.push_back(window[0]);
    for (float f : script_.progress_steps) options.progress(f);
    if (options.cancel_check()) return std::unexpected("diarization cancelled");
    const auto n = script_.calls.size() - 1;
    return n < script_.results.size() ? script_.results[n] : DiarizationResult{};
  }

 private:
  Script& script_;
};

DiarizationLoader scripted(Script& script) {
  return [&script](const pyannote_local::LocalDiarizationConfig& config)
             -> std::expected<std::unique_ptr<DiarizationRunner>, std::string> {
    ++script.loads;
    EXPECT_EQ(config.clustering_threshold, 0.7045f);
    EXPECT_EQ(config.min_cluster_seconds, 12.0f);
    EXPECT_EQ(config.max_windows, 1800u);
    if (script.load_error) return std::unexpected(*script.load_error);
    return std::make_unique<ScriptedRunner>(script);
  };
}

DiarizationResult two_speakers(bool second_known = false) {
  DiarizationResult r;
  r.turns = {{0.0, 1.0, 0}, {1.0, 2.0, 1}};
  r.speakers = {DiarizedSpeaker{{}, none, 0}, DiarizedSpeaker{{}, none, 1}};
  if (second_known) r.speakers[1].identified = pyannote_local::SpeakerIdentity{"ann", 0.9f};
  return r;
}

DiarizationChannelInput input(std::size_t channel) {
  return {{{TimeSpan{0.1, 0.5}, TimeSpan{1.2, 1.8}}, {TimeSpan{5.0, 5.1}}}, channel};
}

struct Fixture {
  test_support::TempDir dir;
  async::testing::PausedClock paused;
  std::shared_ptr<FakeSink> sink = fake_sink();
  ProgressReporter reporter{"job", sink};
  Script script;

  LocalDiarizationRequest request(std::uint16_t file_channels, std::size_t response_channels,
                                  std::vector<DiarizationChannelInput> inputs, ListenParams params, bool shared = false) {
    LocalDiarizationRequest r;
    r.audio_path = write_recording(dir.path() / "rec.wav", file_channels, 16000, 1.0);
    r.params = params;
    r.channels = std::move(inputs);
    r.response_channels = response_channels;
    r.shared_mic = shared;
    return r;
  }
};

TEST(LocalDiarizationTest, TargetsFollowTheFilesTheResponseAndTheHints) {
  struct Case {
    const char* what;
    std::uint16_t file_channels;
    std::size_t response_channels;
    std::vector<std::size_t> inputs;
    ListenParams params;
    bool shared;
    std::vector<std::size_t> diarized;  // channel indexes, in order
    std::vector<std::optional<std::uint64_t>> num_hints;
  } cases[] = {
      {"stereo file, mono response: the average", 2, 1, {0}, counts(none, none, none), false, {0}, {none}},
      {"stereo, not shared: channel 1 only", 2, 2, {0, 1}, counts(none, none, none), false, {1}, {none}},
      {"stereo, num 2 leaves channel 1 one speaker", 2, 2, {1}, counts(2, none, none), false, {}, {}},
      {"stereo, shared, num 3", 2, 2, {0, 1}, counts(3, none, none), true, {0, 1}, {3, 2}},
      {"stereo, max 2 on channel 1", 2, 2, {1}, counts(none, none, 2), false, {}, {}},
      {"mono file", 1, 1, {0}, counts(none, 1, none), false, {0}, {none}},
      {"mono file, stereo response", 1, 2, {1}, counts(none, none, none), false, {}, {}},
      {"three channels: no target", 3, 1, {0}, counts(none, none, none), false, {}, {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    std::vector<DiarizationChannelInput> inputs;
    for (auto i : c.inputs) inputs.push_back(input(i));
    f.script.results = {two_speakers(), two_speakers()};
    auto result = run_local_diarization(f.request(c.file_channels, c.response_channels, inputs, c.params, c.shared),
                                        f.reporter, scripted(f.script));
    ASSERT_TRUE(result) << c.what << ": " << result.error();
    std::vector<std::size_t> diarized;
    for (const auto& d : *result) diarized.push_back(d.channel_index);
    EXPECT_EQ(diarized, c.diarized) << c.what;
    EXPECT_EQ(f.script.loads, c.diarized.empty() ? 0 : 1) << c.what << ": no model without a target";
    ASSERT_EQ(f.script.calls.size(), c.num_hints.size()) << c.what;
    for (std::size_t k = 0; k < c.num_hints.size(); ++k) {
      EXPECT_EQ(f.script.calls[k].num_speakers, c.num_hints[k]) << c.what;
      EXPECT_EQ(f.script.calls[k].min_speakers, none) << c.what << ": a min of 1 is not passed";
    }
    EXPECT_TRUE(channel_files_in(f.dir.path()).empty()) << c.what;
  }
}

TEST(LocalDiarizationTest, LabelsCountsAudioAndSharedMic) {
  Fixture f;
  f.script.results = {two_speakers(true), DiarizationResult{}};
  auto req = f.request(2, 2, {input(0), input(1)}, counts(3, 1, none), true);
  req.known_speakers = {{"ann", {1, 0}}};
  auto result = run_local_diarization(req, f.reporter, scripted(f.script));
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->size(), 1u) << "channel 1 found no segment and is left out";
  const auto& d = (*result)[0];
  EXPECT_EQ(d.channel_index, 0u);
  EXPECT_EQ(d.speakers, 2u);
  EXPECT_EQ(d.identified, 1u);
  EXPECT_TRUE(d.shared_mic);
  using L = std::vector<std::optional<std::uint64_t>>;
  ASSERT_EQ(d.speaker_labels.size(), 2u);
  EXPECT_EQ(d.speaker_labels[0], (L{0, 1}));
  EXPECT_EQ(d.speaker_labels[1], (L{1})) << "the nearest turn";
  ASSERT_EQ(f.script.calls.size(), 2u);
  EXPECT_EQ(f.script.calls[0].known_speakers.size(), 1u);
  EXPECT_EQ(f.script.calls[0].known_speakers[0].human_id, "ann");
  EXPECT_EQ(f.script.calls[1].num_speakers, 2u);
  EXPECT_EQ(f.script.lengths, (std::vector<std::uint64_t>{16000, 16000}));
  const auto sample = [](double hz) { return 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * 1000 / 16000)); };
  EXPECT_NEAR(f.script.first_samples[0], sample(200), 1e-6) << "channel 0's file";
  EXPECT_NEAR(f.script.first_samples[1], sample(350), 1e-6) << "channel 1's file";
}

TEST(LocalDiarizationTest, FailuresEndTheJobWithoutAResult) {
  {
    Fixture f;
    f.script.load_error = "speaker segmentation model is not embedded in this build";
    auto result = run_local_diarization(f.request(1, 1, {input(0)}, {}), f.reporter, scripted(f.script));
    EXPECT_EQ(result.error(), "speaker segmentation model is not embedded in this build");
  }
  {
    Fixture f;  // cancelled during the second channel: the first channel's result is dropped
    f.script.results = {two_speakers(), two_speakers()};
    auto req = f.request(2, 2, {input(0), input(1)}, counts(3, none, none), true);
    f.script.before_run = [&](std::size_t run) {
      if (run == 1) f.sink->cancel();
    };
    auto result = run_local_diarization(req, f.reporter, scripted(f.script));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "diarization cancelled");
    EXPECT_EQ(f.script.calls.size(), 2u);
    EXPECT_TRUE(channel_files_in(f.dir.path()).empty());
  }
  {
    Fixture f;
    f.sink->cancel();
    auto result = run_local_diarization(f.request(1, 1, {input(0)}, {}), f.reporter, scripted(f.script));
    EXPECT_EQ(result.error(), kLocalCancelledText) << "cancelled while decoding, before any model";
    EXPECT_EQ(f.script.loads, 0);
  }
}

TEST(LocalDiarizationTest, ProgressTwiceAtTheFloorThenAtMostEveryFiveSeconds) {
  Fixture f;
  f.script.results = {two_speakers(), two_speakers()};
  f.script.progress_steps = {0.0f, 0.5f, 1.0f};
  auto result = run_local_diarization(f.request(2, 2, {input(0), input(1)}, counts(3, none, none), true), f.reporter,
                                      scripted(f.script));
  ASSERT_TRUE(result);
  EXPECT_EQ(f.sink->fractions(), (std::vector<double>{0.95, 0.95})) << "the clock stands: nothing more is due";

  Fixture g;
  g.script.results = {two_speakers(), two_speakers()};
  g.script.progress_steps = {0.5f};
  struct Ticking : BatchProgressSink {
    std::shared_ptr<FakeSink> inner;
    void emit(std::string_view id, const tessarin_interface::BatchStreamEvent& e) override {
      inner->emit(id, e);
      async::Clock::global().advance(std::chrono::seconds(5));
    }
    bool cancelled() const override { return false; }
  };
  auto ticking = std::make_shared<Ticking>();
  ticking->inner = g.sink;
  ProgressReporter reporter("job", ticking);
  ASSERT_TRUE(run_local_diarization(g.request(2, 2, {input(0), input(1)}, counts(3, none, none), true), reporter,
                                    scripted(g.script)));
  auto sent = g.sink->fractions();  // every event due: the decoding's, then (k + f) / T of the last 5 %
  ASSERT_GE(sent.size(), 4u);
  EXPECT_DOUBLE_EQ(sent[sent.size() - 2], 0.9625);
  EXPECT_DOUBLE_EQ(sent[sent.size() - 1], 0.9875);
  sent.resize(sent.size() - 2);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 0.95), static_cast<long>(sent.size()));
}

TEST(ApplyLocalDiarizationTest, WritesLabelsMarksAndSummary) {
  auto response = response_of({channel_of({{word(0, 1), word(1, 2), word(2, 3, 9)}, {word(4, 5)}}),
                               channel_of({{word(0, 1)}})});
  const std::vector<ChannelDiarization> results{
      {{{0, std::nullopt}}, 0, 2, 1, true},  // one list, shorter than the words
      {{{1}}, 5, 3, 1, false},               // a channel the response lacks
      {{{4, 4}}, 1, 1, 0, true},             // one speaker: no mark
  };
  const auto summary = apply_local_diarization(response, results);
  const auto& a0 = response.results.channels[0].alternatives;
  EXPECT_EQ(a0[0].words[0].speaker, 0u);
  EXPECT_EQ(a0[0].words[1].speaker, std::nullopt);
  EXPECT_EQ(a0[0].words[2].speaker, 9u) << "beyond the labels";
  EXPECT_EQ(a0[0].words[0].channel, 2);
  EXPECT_EQ(a0[0].words[2].channel, 0);
  EXPECT_EQ(a0[1].words[0].speaker, std::nullopt);
  EXPECT_EQ(response.results.channels[1].alternatives[0].words[0].speaker, 4u);
  EXPECT_EQ(response.results.channels[1].alternatives[0].words[0].channel, 0);
  EXPECT_EQ(summary.channel_speakers, (std::vector<std::pair<std::size_t, std::uint64_t>>{{0, 2}, {1, 1}}));
  EXPECT_EQ(summary.identified, 1u);
  EXPECT_TRUE(summary.shared_mic);
  EXPECT_EQ(response.metadata["diarization"],
            nlohmann::json::parse(R"({"provider":"pyannote-local","channel_speakers":[[0,2],[1,1]],"identified":1,"shared_mic":true})"));

  auto empty = response_of({channel_of({{word(0, 1)}})});
  empty.metadata["diarization"] = "old";
  apply_local_diarization(empty, {});
  EXPECT_EQ(empty.metadata["diarization"],
            nlohmann::json::parse(R"({"provider":"pyannote-local","channel_speakers":[],"identified":0,"shared_mic":false})"));

  auto null_meta = response_of({channel_of({{word(0, 1)}})}, nullptr);
  apply_local_diarization(null_meta, std::vector<ChannelDiarization>{{{{3}}, 0, 1, 0, false}});
  EXPECT_EQ(null_meta.results.channels[0].alternatives[0].words[0].speaker, 3u);
  EXPECT_TRUE(null_meta.metadata.is_null());
}

// The pipeline of libs/pyannote-local on the generated graphs, over channel files of a stereo recording.
TEST(LocalDiarizationTest, RealPipelineOnGeneratedGraphs) {
  test_support::TempDir dir;
  const auto path = write_signal(dir.path() / "tones.wav", 2, 40, [](double t, int c) {
    return tone(static_cast<int>(t / 5) % 2 == 0 ? 300 : 2500, t) * (c == 0 ? 1.0f : 0.9f);
  });
  DiarizationLoader load = [](const pyannote_local::LocalDiarizationConfig& config)
      -> std::expected<std::unique_ptr<DiarizationRunner>, std::string> {
    auto embedder = embedding::embedding_model_load(onnx::testing::test_model("embedding_bands.onnx"));
    if (!embedder) return std::unexpected(embedder.error().text());
    auto pipeline = pyannote_local::local_diarization_pipeline_new(
        config, onnx::testing::test_model("segmentation_bands.onnx"), std::move(*embedder));
    if (!pipeline) return std::unexpected(pipeline.error().text());
    return pipeline_runner(std::move(*pipeline));
  };
  LocalDiarizationRequest request;
  request.audio_path = path;
  request.params = counts(2, none, none, 2);
  request.channels = {{{{TimeSpan{1, 2}, TimeSpan{6, 7}, TimeSpan{11, 12}, TimeSpan{16, 17}}}, 0}};
  request.response_channels = 1;
  ProgressReporter reporter("job", nullptr);
  auto result = run_local_diarization(request, reporter, load);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->size(), 1u);
  const auto& labels = (*result)[0].speaker_labels[0];
  EXPECT_EQ((*result)[0].speakers, 2u);
  ASSERT_EQ(labels.size(), 4u);
  EXPECT_TRUE(labels[0] && labels[1]);
  EXPECT_NE(labels[0], labels[1]);
  EXPECT_EQ(labels[0], labels[2]);
  EXPECT_EQ(labels[1], labels[3]);
}

}  // namespace
}  // namespace vaviroru2_core
