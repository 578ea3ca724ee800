#include <embedding/assignment.hpp>
#include <embedding/vector.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace embedding {
namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

SpeakerKey s(std::int64_t index) { return {0, index}; }

std::vector<SpeakerAssignment> assign(const std::vector<SpeakerSimilarity>& sims) {
  return assign_voiceprint_speakers(sims, kVoiceprintMatchThreshold, kVoiceprintMatchMargin);
}

TEST(SpeakerKeyTest, OrderedByChannelThenIndexWithNoIndexFirst) {
  std::vector<SpeakerKey> keys{{1, 0}, {0, 5}, {0, std::nullopt}, {-1, 3}, {0, -2}};
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<SpeakerKey>{{-1, 3}, {0, std::nullopt}, {0, -2}, {0, 5}, {1, 0}}));
  EXPECT_NE((SpeakerKey{0, std::nullopt}), (SpeakerKey{0, 0}));
}

TEST(ScoringTest, BestPairPerSpeakerAndPersonOverEligiblePairsOnly) {
  const std::vector<float> x{1, 0}, y{0, 1}, xy{1, 1}, zero{0, 0}, three{1, 0, 0}, nan{kNaN, 1};
  const std::vector<SpeakerProbe> probes{
      {s(0), "direct_mic", x},   {s(0), "direct_mic", xy},  {s(1), "system_audio", x},
      {s(2), "direct_mic", {}},  {s(3), "direct_mic", zero}, {s(4), "direct_mic", nan}};
  const std::vector<ExemplarVector> exemplars{{"ann", "direct_mic", y}, {"ann", "direct_mic", x},
                                              {"bob", "direct_mic", three}, {"bob", "mixed_capture", x}};
  auto sims = score_speaker_similarities(probes, exemplars);
  std::sort(sims.begin(), sims.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  // s0: best of its two probes against ann's two exemplars; bob's 3-value and other-domain vectors never pair.
  // s1: other domain; s2: empty probe; s3: zero norm; s4: NaN, kept at -inf.
  ASSERT_EQ(sims.size(), 2u);
  EXPECT_EQ(sims[0].key, s(0));
  EXPECT_EQ(sims[0].human_id, "ann");
  EXPECT_FLOAT_EQ(sims[0].similarity, 1.0f);
  EXPECT_EQ(sims[1].key, s(4));
  EXPECT_EQ(sims[1].similarity, kNegInf);
  EXPECT_TRUE(assign(sims).size() == 1 && assign(sims)[0].key == s(0)) << "the -inf entry is never assigned";

  EXPECT_TRUE(score_speaker_similarities(std::vector<SpeakerProbe>{{s(0), "system_audio", x}}, exemplars).empty());
}

TEST(AssignmentTest, MutualBestWithThresholdAndMarginInSinglePrecision) {
  struct Case {
    const char* what;
    std::vector<SpeakerSimilarity> sims;
    std::vector<SpeakerAssignment> expected;
  } cases[] = {
      {"empty", {}, {}},
      {"single person at exactly 0.62", {{s(0), "ann", 0.62f}}, {{s(0), "ann", 0.62f}}},
      {"just below the threshold", {{s(0), "ann", 0.6199999f}}, {}},
      {"0.70 vs 0.62: lead 0.07999998", {{s(0), "ann", 0.70f}, {s(0), "bob", 0.62f}}, {}},
      {"0.80 vs 0.72", {{s(0), "ann", 0.80f}, {s(0), "bob", 0.72f}}, {}},
      {"0.70 vs 0.60 passes", {{s(0), "ann", 0.70f}, {s(0), "bob", 0.60f}}, {{s(0), "ann", 0.70f}}},
      {"tie between two persons", {{s(0), "ann", 0.9f}, {s(0), "bob", 0.9f}}, {}},
      {"tie between two speakers", {{s(0), "ann", 0.9f}, {s(1), "ann", 0.9f}}, {}},
      {"closer speaker leads by enough", {{s(0), "ann", 0.95f}, {s(1), "ann", 0.80f}}, {{s(0), "ann", 0.95f}}},
      {"closer speaker leads too little; the other does not fall back",
       {{s(0), "ann", 0.90f}, {s(1), "ann", 0.85f}, {s(1), "bob", 0.70f}}, {}},
      {"several exemplars of one person never compete",
       {{s(0), "ann", 0.70f}, {s(0), "ann", 0.69f}, {s(0), "ann", 0.75f}}, {{s(0), "ann", 0.75f}}},
      {"NaN changes nothing", {{s(0), "ann", 0.9f}, {s(0), "bob", kNaN}}, {{s(0), "ann", 0.9f}}},
      {"sorted by speaker", {{s(2), "bob", 0.9f}, {s(1), "ann", 0.9f}}, {{s(1), "ann", 0.9f}, {s(2), "bob", 0.9f}}},
      {"runner-up is the best other person after a late winner",
       {{s(0), "ann", 0.65f}, {s(0), "bob", 0.60f}, {s(0), "bob", 0.70f}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(assign(c.sims), c.expected) << c.what;
}

TEST(AssignmentTest, DiarizationThresholdIsAtLeastTheMatchThreshold) {
  EXPECT_EQ(identification_threshold(0.5f), 0.62f);
  EXPECT_EQ(identification_threshold(0.7f), 0.7f);
  EXPECT_EQ(identification_threshold(kNaN), 0.62f);
}

TEST(EliminationTest, OneSpeakerAndOneCandidateLeft) {
  using Ids = std::vector<std::string>;
  using Keys = std::vector<SpeakerKey>;
  using Result = std::optional<std::pair<SpeakerKey, std::string>>;
  struct Case {
    const char* what;
    Keys speakers, assigned;
    Ids candidates, used;
    Result expected;
  } cases[] = {
      {"three and three, two taken", {s(0), s(1), s(2)}, {s(2), s(0)}, {"a", "b", "c"}, {"c", "a"}, Result{{s(1), "b"}}},
      {"three speakers, two candidates", {s(0), s(1), s(2)}, {s(0), s(1)}, {"a", "b"}, {"a"}, std::nullopt},
      {"one and one", {s(0)}, {}, {"a"}, {}, Result{{s(0), "a"}}},
      {"two and two, none taken", {s(0), s(1)}, {}, {"a", "b"}, {}, std::nullopt},
      {"all assigned", {s(0)}, {s(0)}, {"a"}, {}, std::nullopt},
      {"empty", {}, {}, {}, {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(assign_by_elimination(c.speakers, c.assigned, c.candidates, c.used), c.expected) << c.what;
}

// A vector whose single-precision cosine with {1, 0} is exactly `c`.
std::vector<float> at_cosine(float c) {
  std::vector<float> v{c, std::sqrt(1 - c * c)};
  for (int step = 0; step < 64 && cosine_similarity(std::vector<float>{1, 0}, v) != c; ++step) {
    v[1] = std::nextafter(v[1], *cosine_similarity(std::vector<float>{1, 0}, v) > c ? 2.0f : 0.0f);
  }
  return v;
}

TEST(BestSpeakerMatchTest, ScoresPerNameThresholdAndMarginInSinglePrecision) {
  const std::vector<float> centroid{1, 0};
  struct Case {
    const char* what;
    std::vector<SpeakerProfile> profiles;
    std::optional<std::string> expected;
  } cases[] = {
      {"no profiles", {}, std::nullopt},
      {"one name at 0.70", {{"ann", at_cosine(0.70f)}}, "ann"},
      {"0.75 vs 0.66", {{"ann", at_cosine(0.75f)}, {"bob", at_cosine(0.66f)}}, "ann"},
      {"0.75 vs 0.70", {{"ann", at_cosine(0.75f)}, {"bob", at_cosine(0.70f)}}, std::nullopt},
      {"0.70 vs 0.62: margin just below 0.08", {{"ann", at_cosine(0.70f)}, {"bob", at_cosine(0.62f)}}, std::nullopt},
      {"equal best scores", {{"ann", {1, 1}}, {"bob", {1, 1}}}, std::nullopt},
      {"0.61 is too low", {{"ann", at_cosine(0.61f)}}, std::nullopt},
      {"a later best wins", {{"ann", at_cosine(0.3f)}, {"bob", at_cosine(0.9f)}}, "bob"},
      {"best of three samples of one name",
       {{"ann", at_cosine(0.3f)}, {"ann", at_cosine(0.7f)}, {"ann", at_cosine(0.5f)}, {"bob", at_cosine(0.61f)}},
       "ann"},
      {"an incomparable length never counts",
       {{"ann", at_cosine(0.9f)}, {"bob", std::vector<float>(3, 1.0f)}, {"cy", {0, 0}}}, "ann"},
      {"NaN never replaces a score", {{"ann", at_cosine(0.9f)}, {"ann", {kNaN, 1}}}, "ann"},
      {"only incomparable profiles", {{"ann", {0, 0}}}, std::nullopt},
  };
  for (float c : {0.3f, 0.5f, 0.61f, 0.62f, 0.66f, 0.7f, 0.75f, 0.9f})
    ASSERT_EQ(cosine_similarity(centroid, at_cosine(c)), c);
  for (const auto& c : cases) {
    const auto got = pick_best_speaker_match(centroid, c.profiles);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.expected) << c.what;
  }
  // 0.70f - 0.62f in single precision, the case the margin rule must reject.
  EXPECT_LT(0.70f - 0.62f, kVoiceprintMatchMargin);
}

}  // namespace
}  // namespace embedding
