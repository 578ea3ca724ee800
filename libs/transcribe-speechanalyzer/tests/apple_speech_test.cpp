#include <gtest/gtest.h>

#include <base/uuid.hpp>
#include <json/json.hpp>
#include <transcribe-speechanalyzer/engine.hpp>
#include <transcribe-speechanalyzer/fake_engine.hpp>

#include <cmath>
#include <limits>

namespace {

namespace ts = transcribe_speechanalyzer;
using Kind = ts::AppleSpeechError::Kind;

TEST(AppleSpeechModel, ParsesOnlyTheExactIdAndTheErrorsKeepTheirTexts) {
  EXPECT_EQ(ts::apple_speech_model_from_id("apple-speech"), ts::AppleSpeechModel::AppleSpeech);
  for (std::string id : {"Apple-Speech", "apple-speech ", ""}) {
    EXPECT_EQ(ts::apple_speech_model_from_id(id).error().to_string(), "unsupported Apple Speech model: " + id);
  }
  const std::pair<ts::AppleSpeechError, std::string> texts[] = {
      {{Kind::UnsupportedPlatform, {}}, "Apple Speech is only available on macOS"},
      {{Kind::UnsupportedOsVersion, {}}, "Apple Speech requires macOS 26 or newer"},
      {{Kind::NoInstalledLanguage, {}},
       "Apple Speech can only transcribe languages added in System Settings; none of yours are supported."},
      {{Kind::BridgeFailed, "boom"}, "Apple Speech bridge failed: boom"},
      {{Kind::InvalidResponse, "expected value"}, "failed to parse Apple Speech bridge response: expected value"},
  };
  for (const auto& [error, text] : texts) EXPECT_EQ(error.to_string(), text);

  EXPECT_EQ(json::to_text(ts::AppleSpeechModel::AppleSpeech), "\"apple-speech\"");
  EXPECT_FALSE(json::from_text<ts::AppleSpeechModel>("\"Apple-Speech\""));
}

TEST(AppleSpeechBaseUrl, OnlyTheLocalUrlWithTrailingSlashes) {
  const std::pair<const char*, bool> cases[] = {
      {"apple-speech://local", true},  {"apple-speech://local/", true},   {"apple-speech://local///", true},
      {"apple-speech://local/x", false}, {"apple-speech://LOCAL", false}, {"/", false},
      {"", false},                     {" apple-speech://local", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(ts::is_apple_speech_base_url(url), expected) << url;

  EXPECT_EQ(ts::apple_speech_model_for_base_url("apple-speech://local/", "apple-speech"),
            ts::AppleSpeechModel::AppleSpeech);
  EXPECT_FALSE(ts::apple_speech_model_for_base_url("apple-speech://local/", "whisper"));
  EXPECT_FALSE(ts::apple_speech_model_for_base_url("http://localhost:8080", "apple-speech"));
}

TEST(TranscriptText, TokensSplitAtUnicodeWhiteSpace) {
  EXPECT_EQ(ts::normalize_transcript_text("  hello \t world\n"), "hello world");
  EXPECT_EQ(ts::normalize_transcript_text("a\u00a0b\u3000c\u2028"), "a b c");
  EXPECT_EQ(ts::normalize_transcript_text(" \t\n"), "");
  EXPECT_EQ(ts::normalize_transcript_text("caf\xc3\xa9 ok"), "caf\xc3\xa9 ok");
}

TEST(AppleSpeechResponse, EmptyInputGivesOneEmptyChannelAndTheFixedMetadata) {
  const auto response = ts::apple_speech_batch_response({});
  ASSERT_EQ(response.results.channels.size(), 1u);
  const auto& alternatives = response.results.channels[0].alternatives;
  ASSERT_EQ(alternatives.size(), 1u);
  EXPECT_EQ(alternatives[0].transcript, "");
  EXPECT_TRUE(alternatives[0].words.empty());
  EXPECT_EQ(alternatives[0].confidence, 1.0);

  const auto& metadata = response.metadata;
  EXPECT_EQ(metadata["duration"], 0.05);
  EXPECT_EQ(metadata["channels"], 1u);
  EXPECT_EQ(metadata["timing_source"], "native");
  EXPECT_EQ(metadata["model_info"], (nlohmann::json{{"name", "apple-speech"}, {"version", "1"}, {"arch", "apple-speech"}}));
  EXPECT_TRUE(base::is_uuid_text(metadata["request_id"].get<std::string>()));
  EXPECT_NE(metadata["request_id"], metadata["model_uuid"]);
  EXPECT_GT(metadata["extra"]["started_unix_millis"].get<std::uint64_t>(), 1'600'000'000'000u);
}

TEST(AppleSpeechResponse, DurationIsTheLongestChannelAndWordsLastAtLeastFiftyMilliseconds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<ts::AppleSpeechChannelResult> channels = {
      {.transcript = "  hello \t world\n",
       .words = {{"Hello,", 1.00, 1.02, 0.5}, {"world", 1.00, 1.50, std::nullopt}, {"x", 2.0, nan, std::nullopt}},
       .duration = 12.5},
      {.transcript = "", .words = {}, .duration = 30.0},
      {.transcript = "", .words = {}, .duration = nan},
  };
  const auto response = ts::apple_speech_batch_response(std::move(channels));
  EXPECT_EQ(response.metadata["duration"], 30.0);
  EXPECT_EQ(response.metadata["channels"], 3u);
  ASSERT_EQ(response.results.channels.size(), 3u);
  const auto& first = response.results.channels[0].alternatives[0];
  EXPECT_EQ(first.transcript, "hello world");
  ASSERT_EQ(first.words.size(), 3u);
  EXPECT_EQ(first.words[0].word, "Hello,");
  EXPECT_EQ(first.words[0].punctuated_word, "Hello,");
  EXPECT_DOUBLE_EQ(first.words[0].end, 1.05);
  EXPECT_EQ(first.words[0].confidence, 0.5);
  EXPECT_EQ(first.words[1].end, 1.50);
  EXPECT_EQ(first.words[1].confidence, 1.0);
  EXPECT_DOUBLE_EQ(first.words[2].end, 2.05);
  EXPECT_FALSE(first.words[2].speaker);
  EXPECT_EQ(response.results.channels[1].alternatives[0].words.size(), 0u);

  std::vector<ts::AppleSpeechChannelResult> short_channels = {{.duration = 0.01}, {.duration = 0.02}};
  EXPECT_EQ(ts::apple_speech_batch_response(std::move(short_channels)).metadata["duration"], 0.05);
}

TEST(AppleSpeechEngine, RefusesOnThisPlatformAndTheFakeFollowsItsScript) {
  auto& engine = ts::platform_apple_speech_engine();
  const std::string refused = "Apple Speech is only available on macOS";
  EXPECT_EQ(engine.transcribe_channel("/tmp/a.wav", "en-US").error().to_string(), refused);
  EXPECT_EQ(engine.install_assets("apple-speech").error().to_string(), refused);
  EXPECT_EQ(engine.asset_status("apple-speech").error().to_string(), refused);
  EXPECT_EQ(engine.remove_assets("apple-speech").error().to_string(), refused);
  EXPECT_EQ(engine.model_identifier().error().to_string(), refused);
  EXPECT_EQ(engine.live_start("en-US").error().to_string(), refused);
  ts::AppleSpeechLiveSession session;
  EXPECT_EQ(engine.live_append(session, {0.0f, 0.1f}, 0).error().to_string(), refused);
  EXPECT_EQ(engine.live_finish(session, 1).error().to_string(), refused);
  EXPECT_TRUE(engine.live_stop(session));
  EXPECT_FALSE(engine.choose_locale({}));
  EXPECT_FALSE(engine.choose_locale({tessarin_interface::Language{tessarin_interface::LanguageCode::en}}));

  ts::FakeAppleSpeechEngine fake;
  fake.on_choose_locale = [](const auto&) { return std::optional<std::string>("en-US"); };
  fake.on_transcribe_channel = [](const std::filesystem::path&, const std::string& locale) {
    return std::expected<ts::AppleSpeechChannelResult, ts::AppleSpeechError>(
        ts::AppleSpeechChannelResult{.transcript = locale, .words = {}, .duration = 1});
  };
  EXPECT_EQ(fake.choose_locale({}), "en-US");
  EXPECT_EQ(fake.transcribe_channel("a.wav", "en-US")->transcript, "en-US");
  EXPECT_EQ(fake.install_assets("apple-speech").error().to_string(), refused);
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"choose_locale", "transcribe_channel", "install_assets"}));
}

}  // namespace
