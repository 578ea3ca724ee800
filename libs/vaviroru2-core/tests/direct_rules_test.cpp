// The direct route's pure rules: time limit, rate-limit wait, the merge of a recording's parts.
#include "vaviroru2-core/direct_rules.hpp"

#include "transcripts.hpp"

#include <gtest/gtest.h>

namespace vaviroru2_core {
namespace {

using namespace std::chrono_literals;
using tessarin_client::SttClientError;
using namespace tessarin_interface;

TEST(DirectBatchTimeLimit, TwiceTheLengthPlusFiveMinutesWithinBounds) {
  const struct {
    std::optional<audio_utils::Duration> duration;
    async::Duration limit;
  } cases[] = {
      {std::nullopt, 900s},           {audio_utils::Duration{0, 0}, 900s},
      {audio_utils::Duration{300, 0}, 900s},  {audio_utils::Duration{300, 250'000'000}, 900500ms},
      {audio_utils::Duration{3600, 0}, 7500s}, {audio_utils::Duration{10650, 0}, 21600s},
      {audio_utils::Duration{10650, 500'000'000}, 21600s}, {audio_utils::Duration{10649, 500'000'000}, 21599s},
      {audio_utils::Duration{~0ULL, 999'999'999}, 21600s},
  };
  for (const auto& c : cases) EXPECT_EQ(direct_batch_time_limit(c.duration), c.limit);
}

SttClientError status(std::uint16_t code, std::string body = "") { return SttClientError::unexpected_status(code, std::move(body)); }

std::string delay_body(const std::string& value) {
  return R"({"error":{"code":429,"details":[{"@type":"x"},{"retryDelay":)" + value + "}]}}";
}

TEST(BatchRateLimitRetryDelay, OnlyRateLimitAnswersWaitAndTheDefaultDoubles) {
  EXPECT_FALSE(batch_rate_limit_retry_delay(status(503), 0));
  EXPECT_FALSE(batch_rate_limit_retry_delay(status(401), 0));
  EXPECT_FALSE(batch_rate_limit_retry_delay(SttClientError{SttClientError::Kind::Http, "429"}, 0));
  SttClientError failure{SttClientError::Kind::ProviderFailure, "slow down"};
  EXPECT_FALSE(batch_rate_limit_retry_delay(failure, 0));  // no status
  failure.status = 429;
  failure.retryable = false;
  EXPECT_EQ(batch_rate_limit_retry_delay(failure, 1), 30s);
  // A body cut short is no JSON: the default.
  const std::pair<std::uint32_t, async::Duration> defaults[] = {{0, 15s}, {1, 30s}, {2, 60s}, {3, 90s}, {40, 90s}};
  for (auto [n, wait] : defaults) EXPECT_EQ(batch_rate_limit_retry_delay(status(429, R"({"error":{"det)"), n), wait);
}

TEST(BatchRateLimitRetryDelay, TheFirstNamedRetryDelayDecides) {
  const std::pair<std::string, async::Duration> cases[] = {
      {R"("7s")", 7s},       {R"("1.5s")", 1500ms}, {R"("2.5s")", 2500ms}, {R"("20 s")", 20s},
      {R"("120s")", 90s},    {R"("600s")", 90s},    {R"("1e30s")", 90s},   {R"(" 3E-1s")", 300ms},
      {R"("0s")", 15s},      {R"("-5s")", 15s},     {R"("500ms")", 15s},   {R"("nans")", 15s},
      {R"("infs")", 15s},    {R"("45")", 15s},      {R"("")", 15s},        {"12", 15s},
      {R"("0x10s")", 15s},   {R"("+4s")", 4s},
  };
  for (const auto& [value, wait] : cases)
    EXPECT_EQ(batch_rate_limit_retry_delay(status(429, delay_body(value)), 0), wait) << value;
  // The first element holding the member decides even when unusable; a later usable one is ignored.
  EXPECT_EQ(batch_rate_limit_retry_delay(
                status(429, R"({"error":{"details":[{"retryDelay":"soon"},{"retryDelay":"7s"}]}})"), 1),
            30s);
  EXPECT_EQ(batch_rate_limit_retry_delay(status(429, R"({"error":{"details":{"retryDelay":"7s"}}})"), 0), 15s);
  EXPECT_EQ(batch_rate_limit_retry_delay(status(429, R"( {"error":{"details":[3,"x",{"retryDelay":"7s"}]}} )"), 2), 7s);
}

using testing::word;

BatchResponse part(std::string transcript, std::vector<BatchWord> words, nlohmann::json metadata = nullptr) {
  BatchResponse r;
  r.metadata = std::move(metadata);
  r.results.channels.push_back(BatchChannel{{BatchAlternatives{std::move(transcript), 0.5, std::move(words)}}});
  return r;
}

TEST(MergeSegmentResponses, TimesSpeakersTextsAndMetadata) {
  // Speakers: part 0 uses 0 and 2 (base 3 after it); part 1 declares 4 labels (base 7 after it).
  std::vector<BatchResponse> parts;
  parts.push_back(part("  Hello ", {word(1, 2, 0), word(2, 3, 2)}));
  parts.push_back(part(" ", {word(0.5, 1, 0), word(1, 1.5, 1)},
                       {{"model", "m"}, {"speaker_labels", {"a", "b", "c", "d"}},
                        {"speaker_segments", {{{"start", 3}, {"end", 4.5}, {"speaker", 1}}, {{"end", 1}}, 7}}}));
  parts.push_back(BatchResponse{{{"other", true}}, {}});  // no channel: only its position counts
  parts.push_back(part("world", {word(12.5, 13, 1), word(14, 15)}, {{"speaker_labels", {"e"}}}));
  const auto merged = merge_segment_responses(std::move(parts), {300, 0});
  ASSERT_EQ(merged.results.channels.size(), 1u);
  const auto& alt = merged.results.channels[0].alternatives.at(0);
  EXPECT_EQ(alt.transcript, "Hello world");
  EXPECT_EQ(alt.confidence, 1.0);
  const std::vector<BatchWord> expected = {word(1, 2, 0),       word(2, 3, 2),       word(300.5, 301, 3),
                                           word(301, 301.5, 4), word(912.5, 913, 8), word(914, 915)};
  EXPECT_EQ(alt.words, expected);
  const auto want = nlohmann::json::parse(R"({"model":"m","speaker_labels":["a","b","c","d","e"],
      "speaker_segments":[{"start":303.0,"end":304.5,"speaker":1},{"end":301.0},7]})");
  EXPECT_EQ(merged.metadata, want);
  EXPECT_TRUE(merged.metadata["speaker_segments"][0]["start"].is_number_float());
}

TEST(MergeSegmentResponses, EdgeCasesOfTheInputs) {
  const auto empty = merge_segment_responses({}, {600, 0});
  EXPECT_EQ(empty.metadata, nlohmann::json::object());
  ASSERT_EQ(empty.results.channels.size(), 1u);
  EXPECT_EQ(empty.results.channels[0].alternatives.at(0), (BatchAlternatives{"", 1.0, {}}));

  // Metadata that is not an object comes back unchanged and gains nothing; only the first channel's
  // first alternative is read.
  std::vector<BatchResponse> parts;
  parts.push_back(part("a", {}, nlohmann::json::array({1})));
  auto second = part("b", {word(1, 2, 5)}, {{"speaker_segments", {{{"start", 1}}}}});
  second.results.channels.push_back(BatchChannel{{BatchAlternatives{"ignored", 1, {word(0, 1)}}}});
  parts.push_back(std::move(second));
  auto merged = merge_segment_responses(std::move(parts), {~0ULL / 2, 0});
  EXPECT_EQ(merged.metadata, nlohmann::json::array({1}));
  EXPECT_EQ(merged.results.channels[0].alternatives[0].transcript, "a b");
  EXPECT_EQ(merged.results.channels[0].alternatives[0].words.size(), 1u);

  std::vector<BatchResponse> overflow;
  overflow.push_back(part("", {word(0, 1, ~0ULL)}));
  overflow.push_back(part("", {word(0, 1, 3)}));
  merged = merge_segment_responses(std::move(overflow), {~0ULL / 2, 0});
  const auto& words = merged.results.channels[0].alternatives[0].words;
  EXPECT_EQ(words[0].speaker, ~0ULL);
  EXPECT_EQ(words[1].speaker, ~0ULL);  // the speaker base saturates

  // A null first metadata lets the second part's be the base; a kept non-array "speaker_labels" stays.
  std::vector<BatchResponse> null_first;
  null_first.push_back(part("", {}));
  null_first.push_back(part("", {}, {{"speaker_labels", "x"}}));
  null_first.push_back(part("", {}, {{"third", 1}}));
  EXPECT_EQ(merge_segment_responses(std::move(null_first), {1, 0}).metadata, (nlohmann::json{{"speaker_labels", "x"}}));
}

TEST(DirectHelpers, PreparationFailureAndBaseLanguage) {
  const auto failed = google_cloud_preparation_failed();
  EXPECT_EQ(failed.kind, BatchRunError::Kind::DirectRequestFailed);
  EXPECT_EQ(failed.provider, "google_cloud");
  EXPECT_EQ(failed.to_string(), "Brevanto couldn't prepare this recording for transcription.");
  const std::pair<std::optional<std::string_view>, std::optional<std::string>> cases[] = {
      {"en-US", "en"}, {"pt_BR", "pt"}, {"zh-Hant-TW", "zh"}, {" de\t", "de"}, {"fr", "fr"}, {"en_US-x", "en"},
      {"-US", std::nullopt}, {"_x", std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base_language_code(in), out) << in.value_or("<none>");
}

}  // namespace
}  // namespace vaviroru2_core
