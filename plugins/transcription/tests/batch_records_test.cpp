// The batch request record, its provider ids, the watchdog rule and the pyannote model value.
#include "transcription-plugin/batch_records.hpp"

#include <json/read.hpp>
#include <json/write.hpp>

#include <gtest/gtest.h>

namespace transcription_plugin {
namespace {

std::expected<TranscriptionParams, std::string> read(std::string_view text) {
  auto content = json::content_from_text(text);
  if (!content) return std::unexpected("bad test text");
  auto value = json::from_content<KeyOrdered<TranscriptionParams>>(*content);
  if (!value) return std::unexpected(value.error().message);
  return std::move(value->value);
}

std::string with(std::string_view extra) {
  return std::string(R"({"session_id":"b1","provider":"deepgram","file_path":"audio.wav","base_url":"","api_key":"")") +
         (extra.empty() ? "" : ",") + std::string(extra) + "}";
}

constexpr std::string_view kAllIds =
    "`argmax`, `whispercpp`, `deepgram`, `soniox`, `assemblyai`, `fireworks`, `openai`, `openrouter`, `siliconflow`, "
    "`zai`, `gladia`, `elevenlabs`, `pyannote`, `dashscope`, `mistral`, `meta`, `corvane`, `dalmeric`, `am`, "
    "`sorvel`, `applespeech`, `aquavoice`, `cartesia`, `cohere`, `aws_transcribe`, `azure_speech`, `google_cloud`, "
    "`google_generative_ai`, `groq`, `revai`, `speechmatics`, `together`, `xai`, `smallestai`, `wisprflow`";

TEST(TranscriptionParamsTest, Accepted) {
  auto minimal = read(with(""));
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->provider, BatchProvider::deepgram);
  EXPECT_FALSE(minimal->model);
  EXPECT_FALSE(minimal->num_speakers);
  EXPECT_TRUE(minimal->languages.empty());

  auto alias = read(R"({"session_id":"b1","provider":"dalmeric","file_path":"a","base_url":"","api_key":""})");
  ASSERT_TRUE(alias) << alias.error();
  EXPECT_EQ(alias->provider, BatchProvider::corvane);
  auto map = read(R"({"session_id":"b1","provider":{"openai":null},"file_path":"a","base_url":"","api_key":""})");
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(map->provider, BatchProvider::openai);

  auto counts = read(with(R"("num_speakers":2,"max_speakers":4294967295,"min_speakers":9)"));
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->max_speakers, 4294967295u);
  EXPECT_EQ(counts->min_speakers, 9u);

  auto six = read(R"(["b1","deepgram","audio.wav",null,"u","k"])");
  ASSERT_TRUE(six) << six.error();
  EXPECT_EQ(six->api_key, "k");
}

TEST(TranscriptionParamsTest, Refused) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"session_id":"b1","file_path":"a","base_url":""})", "missing field `provider`"},
      {R"({"session_id":"b1","provider":"deepgram","file_path":"a","api_key":""})", "missing field `base_url`"},
      {R"({"session_id":"b1","provider":"Deepgram","file_path":"a","base_url":"","api_key":""})",
       "unknown variant `Deepgram`, expected one of " + std::string(kAllIds)},
      {R"({"session_id":"b1","provider":null,"file_path":"a","base_url":"","api_key":""})",
       "invalid type: null, expected string or map"},
      {with(R"("num_speakers":2.0)"), "invalid type: floating point `2.0`, expected u32"},
      {with(R"("num_speakers":-1)"), "invalid value: integer `-1`, expected u32"},
      {with(R"("max_speakers":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {with(R"("model":5)"), "invalid type: integer `5`, expected a string"},
      {with(R"("languages":null)"), "invalid type: null, expected a sequence"},
      {with(R"("languages":["english"])"), "Invalid language code: english"},
      {R"(["b1","deepgram","audio.wav"])", "invalid length 4, expected struct TranscriptionParams with 11 elements"},
      {R"(["b1","deepgram","audio.wav",null,"u","k",[],[],null,null,null,1])",
       "invalid length 12, expected fewer elements in array"},
      {R"("b1")", R"(invalid type: string "b1", expected struct TranscriptionParams)"},
  };
  for (const auto& [text, error] : cases) {
    auto params = read(text);
    ASSERT_FALSE(params) << text;
    EXPECT_EQ(params.error(), error) << text;
  }
}

TEST(TranscriptionParamsTest, InactivityWatchdogRule) {
  struct Case {
    BatchProvider provider;
    std::optional<std::string> model;
    std::string base_url;
    bool watched;
  };
  const std::vector<Case> cases = {
      {BatchProvider::whispercpp, std::nullopt, "", true},
      {BatchProvider::openai, std::nullopt, "", true},
      {BatchProvider::openai, "gpt-4o-transcribe", "", true},
      {BatchProvider::openai, "whisper-1", "", false},
      {BatchProvider::openai, "gpt-4o-transcribe-diarize", "", false},
      {BatchProvider::deepgram, std::nullopt, "", false},
      {BatchProvider::am, std::nullopt, "https://api.openai.com/v1", true},
      {BatchProvider::am, "whisper-1", "https://api.openai.com/v1", false},
      {BatchProvider::am, std::nullopt, "https://api.deepgram.com/v1", false},
  };
  for (const auto& c : cases) {
    TranscriptionParams params;
    params.provider = c.provider;
    params.model = c.model;
    params.base_url = c.base_url;
    EXPECT_EQ(batch_inactivity_timeout(params).has_value(), c.watched) << c.model.value_or("-") << " " << c.base_url;
  }
  EXPECT_TRUE(batch_run_outlives_stop(BatchProvider::sorvel));
  EXPECT_FALSE(batch_run_outlives_stop(BatchProvider::whispercpp));
}

TEST(PyannoteModelTest, OnlyTheExactWhisperIdSelectsWhisper) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, R"({"model":"parakeet-tdt-0.6b-v3"})"},
      {"faster-whisper-large-v3-turbo", R"({"model":"faster-whisper-large-v3-turbo"})"},
      {"FASTER-WHISPER-LARGE-V3-TURBO", R"({"model":"parakeet-tdt-0.6b-v3"})"},
      {" faster-whisper-large-v3-turbo", R"({"model":"parakeet-tdt-0.6b-v3"})"},
      {"nova-3", R"({"model":"parakeet-tdt-0.6b-v3"})"},
  };
  for (const auto& [model, expected] : cases)
    EXPECT_EQ(json::to_text(PyannoteTranscriptionConfig{select_pyannote_transcription_model(model)}), expected);
}

// A file run goes to the provider's default (no address, or the shipped address itself) or to the
// address the settings hold for it.
TEST(BatchBaseUrlTest, OnlyTheSettingsAddressOrNone) {
  const auto settings = nlohmann::json::parse(
      R"({"ai":{"stt_base_urls":{"openai":" http://127.0.0.1:8080/v1/ ","deepgram":7},"current_stt_provider":"openai"}})");
  const struct {
    nlohmann::json settings;
    BatchProvider provider;
    std::string base_url;
    bool allowed;
  } cases[] = {
      {settings, BatchProvider::openai, "", true},
      {settings, BatchProvider::openai, "  ", true},
      {settings, BatchProvider::openai, "http://127.0.0.1:8080/v1", true},
      {settings, BatchProvider::openai, "http://127.0.0.1:8080/v1//", true},
      {settings, BatchProvider::openai, "http://127.0.0.1:8080/v2", false},
      {settings, BatchProvider::openai, "http://evil.example.com", false},
      {settings, BatchProvider::groq, "http://127.0.0.1:8080/v1", false},
      {settings, BatchProvider::deepgram, "7", false},
      {nlohmann::json::object(), BatchProvider::openai, "https://api.openai.com/v1", true},
      {settings, BatchProvider::openai, "https://api.openai.com/v1", false},  // the user's address replaces it
      {nlohmann::json::array(), BatchProvider::openai, "http://x", false},
      {nlohmann::json::parse(R"({"ai":[1]})"), BatchProvider::openai, "http://x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(batch_base_url_allowed(c.settings, c.provider, c.base_url), c.allowed) << c.settings.dump() << " " << c.base_url;
  }
}

}  // namespace
}  // namespace transcription_plugin
