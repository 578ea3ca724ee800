#include <vaviroru2-core/consolidation.hpp>
#include <vaviroru2-core/consolidation_results.hpp>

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
using Map = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// A mono recording whose level is constant over each second: levels[i] during second i.
std::filesystem::path levels_recording(const std::filesystem::path& path, const std::vector<float>& levels) {
  return write_signal(path, 1, double(levels.size()), [&](double t, int) { return levels[static_cast<std::size_t>(t)]; });
}

// The window's mean level as a direction: equal levels give equal voices.
class LevelEmbedder : public WindowEmbedder {
 public:
  std::vector<std::size_t>* sizes = nullptr;
  std::function<void()> on_compute;
  std::expected<std::optional<std::vector<float>>, std::string> compute(std::span<const float> samples) override {
    if (sizes) sizes->push_back(samples.size());
    if (on_compute) on_compute();
    double mean = 0;
    for (float x : samples) mean += x;
    mean /= static_cast<double>(samples.size());
    if (mean == 0) return std::nullopt;  // silence embeds to nothing
    return std::vector<float>{static_cast<float>(3 * std::cos(mean * 3)), static_cast<float>(3 * std::sin(mean * 3))};
  }
};

EmbedderLoader level_embedder(std::vector<std::size_t>* sizes = nullptr, std::function<void()> on_compute = {}) {
  return [=]() -> std::expected<std::unique_ptr<WindowEmbedder>, std::string> {
    auto e = std::make_unique<LevelEmbedder>();
    e->sizes = sizes;
    e->on_compute = on_compute;
    return e;
  };
}

// A direction the level embedder gives for `level`.
std::vector<float> voice(float level) { return {std::cos(level * 3), std::sin(level * 3)}; }

// Words of `label` filling seconds [from, to), one word per second.
std::vector<WordTiming> talk(std::uint64_t label, int from, int to) {
  std::vector<WordTiming> words;
  for (int s = from; s < to; ++s) words.push_back({double(s), double(s) + 1.0, label});
  return words;
}

std::vector<WordTiming> join(std::initializer_list<std::vector<WordTiming>> parts) {
  std::vector<WordTiming> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

ConsolidationChannel channel(std::vector<WordTiming> words, std::optional<std::uint32_t> max_speakers = std::nullopt,
                             std::size_t index = 0) {
  return {ChannelAudioSource::channel(0), max_speakers, {std::move(words)}, index, false};
}

struct Fixture {
  test_support::TempDir dir;
  async::testing::PausedClock paused;
  std::shared_ptr<FakeSink> sink = fake_sink();
  ProgressReporter reporter{"job", sink};
  std::filesystem::path recording;
  // Seconds 0-2 level 0.1 (A), 3-5 0.5 (B), 6-8 0.1 (C), 9-11 0.9 (D), 12-14 silence.
  Fixture() {
    recording = levels_recording(dir.path() / "rec.wav",
                                 {0.1f, 0.1f, 0.1f, 0.5f, 0.5f, 0.5f, 0.1f, 0.1f, 0.1f, 0.9f, 0.9f, 0.9f, 0, 0, 0});
  }
  std::expected<std::vector<ConsolidatedChannel>, std::string> run(std::vector<ConsolidationChannel> channels,
                                                                  std::vector<embedding::SpeakerProfile> profiles = {},
                                                                  const EmbedderLoader& load = level_embedder()) {
    return consolidate_speakers(recording, channels, profiles, reporter, load);
  }
};

TEST(ConsolidationTest, NumberingMergingAndReduction) {
  struct Case {
    const char* what;
    std::vector<WordTiming> words;
    std::optional<std::uint32_t> max;
    std::vector<embedding::SpeakerProfile> profiles;
    Map map;
    std::uint64_t identified;
  } cases[] = {
      {"labels in first order, no merges", join({talk(3, 0, 3), talk(1, 3, 6), talk(3, 6, 7), talk(2, 9, 12)}),
       std::nullopt, {}, {{3, 0}, {1, 1}, {2, 2}}, 0},
      {"max 2: the two alike merge", join({talk(7, 0, 3), talk(8, 3, 6), talk(9, 6, 9)}), 2, {},
       {{7, 0}, {8, 1}, {9, 0}}, 0},
      {"max 0 is 1", join({talk(0, 0, 3), talk(1, 3, 6), talk(2, 9, 12)}), 0, {}, {{0, 0}, {1, 0}, {2, 0}}, 0},
      {"within the cap nothing merges", join({talk(0, 0, 3), talk(1, 6, 9)}), 2, {}, {{0, 0}, {1, 1}}, 0},
      {"no label embedded: nothing reduced",
       {{0, 1, 0}, {1.5, 2.5, 1}, {3, 4, 2}, {4.5, 5.5, 0}}, 1, {}, {{0, 0}, {1, 1}, {2, 2}}, 0},
      {"one known person under two labels merges without a cap", join({talk(0, 0, 3), talk(1, 3, 6), talk(2, 6, 9)}),
       std::nullopt, {{"ann", voice(0.1f)}}, {{0, 0}, {1, 1}, {2, 0}}, 1},
      {"two known people never merge", join({talk(0, 0, 3), talk(1, 3, 6), talk(2, 9, 12)}), 1,
       {{"ann", voice(0.1f)}, {"bob", voice(0.5f)}, {"cy", voice(0.9f)}}, {{0, 0}, {1, 1}, {2, 2}}, 3},
      {"silence embeds nothing: the silent label is an orphan and joins by time",
       join({talk(0, 0, 3), talk(1, 9, 12), talk(2, 12, 15)}), 2, {}, {{0, 0}, {1, 1}, {2, 1}}, 0},
      {"no labelled word", {{0, 1, std::nullopt}}, 2, {}, {}, 0},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto result = f.run({channel(c.words, c.max)}, c.profiles);
    ASSERT_TRUE(result) << c.what << ": " << result.error();
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ((*result)[0].speaker_map, c.map) << c.what;
    EXPECT_EQ((*result)[0].identified, c.identified) << c.what;
    EXPECT_TRUE(channel_files_in(f.dir.path()).empty()) << c.what;
  }
}

TEST(ConsolidationTest, OrphansJoinTheAnchorNearestMostOften) {
  Fixture f;
  // Label 5 speaks only in short words (never embedded): three nearest label 0's words, one nearest label 1's.
  auto words = join({talk(0, 0, 3), talk(1, 9, 12)});
  for (double t : {3.2, 3.4, 3.6, 8.9}) words.push_back({t, t + 0.1, 5});
  words.push_back({3.0, 3.1, 6});  // another orphan, nearest label 0
  auto result = f.run({channel(words, 2)});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)[0].speaker_map, (Map{{0, 0}, {1, 1}, {5, 0}, {6, 0}}));
}

TEST(ConsolidationTest, WindowsFollowTheSpansInMilliseconds) {
  Fixture f;
  std::vector<std::size_t> sizes;
  auto result = f.run({channel({{1.2345, 3.0, 0}, {5.0, 17.5, 1}})}, {}, level_embedder(&sizes));
  ASSERT_TRUE(result);
  // 1234-3000 ms (1766 ms), and 5000-17500 trimmed to its middle 10 s.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1766 * 16, 160000}));
}

TEST(ConsolidationTest, ProgressCancellationAndErrors) {
  {
    Fixture f;
    auto result = f.run({});
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->empty());
    EXPECT_EQ(f.sink->fractions(), (std::vector<double>{0.95, 0.95}));
  }
  {
    Fixture f;  // each embedding takes 6 s: every channel's progress is due
    auto loader = level_embedder(nullptr, [] { async::Clock::global().advance(std::chrono::seconds(6)); });
    auto result = f.run({channel(talk(0, 0, 3)), channel(talk(0, 3, 6)), channel(talk(0, 6, 9))}, {}, loader);
    ASSERT_TRUE(result);
    auto sent = f.sink->fractions();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[2], 0.9666666666666667);
    EXPECT_EQ(sent[3], 0.9833333333333333);
    EXPECT_EQ(sent[4], 1.0);
  }
  {
    Fixture f;  // cancelled before the second of three channels
    auto loader = level_embedder(nullptr, [&f] { f.sink->cancel(); });
    auto result = f.run({channel(talk(0, 0, 3)), channel(talk(0, 3, 6)), channel(talk(0, 6, 9))}, {}, loader);
    EXPECT_EQ(result.error(), "cancelled");
    EXPECT_TRUE(channel_files_in(f.dir.path()).empty());
  }
  {
    Fixture f;
    auto result = f.run({channel(talk(0, 0, 3), std::nullopt, 0)}, {},
                        [] { return std::expected<std::unique_ptr<WindowEmbedder>, std::string>(
                                 std::unexpected("speaker embedding model is not embedded in this build")); });
    EXPECT_EQ(result.error(), "speaker embedding model is not embedded in this build");
    auto other = ConsolidationChannel{ChannelAudioSource::channel(1), std::nullopt, {}, 0, false};
    EXPECT_EQ(f.run({other}).error(), "recording has no channel 1");
  }
}

TEST(MergeSpeakerClustersTest, WeightsNamesAndMissingCentroids) {
  SpeakerCluster a{{1}, {0.5}, std::vector<float>{1, 0}, std::nullopt, 3};
  SpeakerCluster b{{2}, {1.5}, std::vector<float>{0, 1}, "ann", 1};
  merge_speaker_clusters(a, b);
  EXPECT_EQ(a.labels, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(a.times, (std::vector<double>{0.5, 1.5}));
  EXPECT_EQ(a.name, "ann");
  EXPECT_EQ(a.weight, 4.0f);
  ASSERT_TRUE(a.centroid);
  EXPECT_FLOAT_EQ((*a.centroid)[0], 0.75f / std::sqrt(0.625f));
  EXPECT_FLOAT_EQ((*a.centroid)[1], 0.25f / std::sqrt(0.625f));

  SpeakerCluster empty{{3}, {}, std::nullopt, "bob", 0};
  merge_speaker_clusters(empty, b);
  EXPECT_EQ(empty.centroid, b.centroid);
  EXPECT_EQ(empty.weight, 1.0f);
  EXPECT_EQ(empty.name, "bob") << "a name is kept";

  SpeakerCluster zero{{4}, {}, std::vector<float>{1, 0}, std::nullopt, 0};
  merge_speaker_clusters(zero, SpeakerCluster{{5}, {}, std::vector<float>{0, 1}, std::nullopt, 0});
  EXPECT_EQ(zero.centroid, (std::vector<float>{1, 0})) << "no weight: the centroid stays";
  merge_speaker_clusters(zero, SpeakerCluster{{6}, {}, std::nullopt, std::nullopt, 7});
  EXPECT_EQ(zero.weight, 0.0f) << "no centroid: nothing of its weight";
}

TEST(ChannelWordsTest, TimingsAndLabelsInOrder) {
  const auto ch = channel_of({{word(0, 1, 3), word(1, 2), word(2, 3, 1)}, {word(4, 5, 3), word(5, 6, 2)}});
  EXPECT_EQ(channel_speaker_labels(ch), (std::vector<std::uint64_t>{3, 1, 2}));
  const auto timings = channel_word_timings(ch);
  ASSERT_EQ(timings.size(), 2u);
  EXPECT_EQ(timings[0][1], (WordTiming{1, 2, std::nullopt}));
  EXPECT_EQ(timings[1][1], (WordTiming{5, 6, 2}));
}

TEST(ConsolidationResultsTest, RenumberSummariseAndMark) {
  auto response = response_of({channel_of({{word(0, 1, 0), word(1, 2, 1), word(2, 3, 2), word(3, 4, 7), word(4, 5)}}),
                               channel_of({{word(0, 1, 4)}})});
  const std::vector<ConsolidatedChannel> results{
      {{{0, 0}, {1, 0}, {2, 1}}, 0, 1, true},
      {{{4, 0}}, 1, 0, false},
      {{{0, 1}}, 5, 0, false},
  };
  const auto summaries = apply_speaker_consolidation(response, results);
  EXPECT_EQ(summaries, (std::vector<ChannelConsolidation>{{0, 3, 2, 1}, {1, 1, 1, 0}}));
  const auto& words = response.results.channels[0].alternatives[0].words;
  std::vector<std::optional<std::uint64_t>> speakers;
  for (const auto& w : words) speakers.push_back(w.speaker);
  EXPECT_EQ(speakers, (std::vector<std::optional<std::uint64_t>>{0, 0, 1, 7, std::nullopt}));
  EXPECT_TRUE(std::all_of(words.begin(), words.end(), [](const auto& w) { return w.channel == 2; }));
  EXPECT_EQ(response.results.channels[1].alternatives[0].words[0].channel, 0);
  EXPECT_EQ(response.metadata, nlohmann::json::parse(R"({"shared_mic":true,"speaker_consolidation":{"provider":"wespeaker-local",
      "channels":[{"index":0,"before":3,"after":2,"identified":1},{"index":1,"before":1,"after":1,"identified":0}]}})"));
  EXPECT_EQ(debug_text(summaries), "[ChannelConsolidation { index: 0, before: 3, after: 2, identified: 1 }, "
                                   "ChannelConsolidation { index: 1, before: 1, after: 1, identified: 0 }]");

  auto one_speaker = response_of({channel_of({{word(0, 1, 0), word(1, 2, 1)}})}, nullptr);
  apply_speaker_consolidation(one_speaker, std::vector<ConsolidatedChannel>{{{{0, 0}, {1, 0}}, 0, 0, true}});
  EXPECT_EQ(one_speaker.results.channels[0].alternatives[0].words[1].speaker, 0u);
  EXPECT_EQ(one_speaker.results.channels[0].alternatives[0].words[1].channel, 0) << "one speaker marks nothing";
  EXPECT_TRUE(one_speaker.metadata.is_null());
}

// libs/embedding's embedder on the generated band graph: two tones are two voices.
TEST(ConsolidationTest, RealEmbedderOnAGeneratedGraph) {
  test_support::TempDir dir;
  const auto path = write_signal(dir.path() / "tones.wav", 1, 9, [](double t, int) {
    return tone(t >= 3 && t < 6 ? 2500 : 300, t);
  });
  EmbedderLoader load = []() -> std::expected<std::unique_ptr<WindowEmbedder>, std::string> {
    auto embedder = embedding::embedding_model_load(onnx::testing::test_model("embedding_bands.onnx"));
    if (!embedder) return std::unexpected(embedder.error().text());
    return embedder_runner(std::move(*embedder));
  };
  ProgressReporter reporter("job", nullptr);
  const std::vector<ConsolidationChannel> channels{channel(join({talk(0, 0, 3), talk(1, 3, 6), talk(2, 6, 9)}), 2)};
  auto result = consolidate_speakers(path, channels, {}, reporter, load);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)[0].speaker_map, (Map{{0, 0}, {1, 1}, {2, 0}}));
}

}  // namespace
}  // namespace vaviroru2_core
