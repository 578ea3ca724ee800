// The capture request records as the bridge reads them: object or array form, exact texts.
#include "transcription-plugin/capture_records.hpp"

#include <json/read.hpp>

#include <gtest/gtest.h>

namespace transcription_plugin {
namespace {

template <class T>
std::expected<T, std::string> read(std::string_view text) {
  auto content = json::content_from_text(text);
  if (!content) return std::unexpected("bad test text: " + content.error().message);
  auto value = json::from_content<KeyOrdered<T>>(*content);
  if (!value) return std::unexpected(value.error().message);
  return std::move(value->value);
}

constexpr std::string_view kMinimal =
    R"({"session_id":"s1","languages":[],"keywords":[],"onboarding":false,"model":"","base_url":"","api_key":""})";

std::string with(std::string_view extra) {
  std::string text(kMinimal);
  text.pop_back();
  return text + "," + std::string(extra) + "}";
}

TEST(CaptureParamsTest, MinimalObjectTakesDefaults) {
  auto params = read<CaptureParams>(kMinimal);
  ASSERT_TRUE(params) << params.error();
  EXPECT_EQ(params->session_id, "s1");
  EXPECT_FALSE(params->retain_audio);
  EXPECT_FALSE(params->mic_device);
  EXPECT_FALSE(params->transcription_mode);
  EXPECT_FALSE(params->self_human_id);
  EXPECT_TRUE(params->participant_human_ids.empty());
}

TEST(CaptureParamsTest, RefusedInputsGiveTheReaderTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"sessionId":"s1","languages":[],"keywords":[],"onboarding":false,"model":"","base_url":"","api_key":""})",
       "missing field `session_id`"},
      {R"({"session_id":"s1","languages":[],"model":"","base_url":"","api_key":""})", "missing field `onboarding`"},
      {R"({"session_id":"s1","languages":[],"keywords":[],"onboarding":null,"model":"","base_url":"","api_key":""})",
       "invalid type: null, expected a boolean"},
      {with(R"("participant_human_ids":null)"), "invalid type: null, expected a sequence"},
      {with(R"("transcription_mode":"Live")"), "unknown variant `Live`, expected `live` or `batch`"},
      {with(R"("transcription_mode":{"batch":true})"), "invalid type: boolean `true`, expected unit"},
      {with(R"("transcription_mode":{})"), "invalid value: map, expected map with a single key"},
      {with(R"("transcription_mode":1)"), "invalid type: integer `1`, expected string or map"},
      {R"({"session_id":"s1","languages":["english"],"keywords":[],"onboarding":false,"model":"","base_url":"","api_key":""})",
       "Invalid language code: english"},
      {R"({"session_id":"s1","languages":[1],"keywords":[],"onboarding":false,"model":"","base_url":"","api_key":""})",
       "invalid type: integer `1`, expected a string"},
      {R"({"session_id":"s1","languages":"en","keywords":[],"onboarding":false,"model":"","base_url":"","api_key":""})",
       R"(invalid type: string "en", expected a sequence)"},
      {R"(["s1"])", "invalid length 2, expected struct CaptureParams with 12 elements"},
      {R"([])", "invalid length 0, expected struct CaptureParams with 12 elements"},
      {R"(["s1",null,[],false,"m","u","k",[],null,null,[],null,"extra"])",
       "invalid length 13, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct CaptureParams"},
      // Members are taken in ascending key order whatever order they came in: "model" fails first.
      {R"({"session_id":1,"model":2})", "invalid type: integer `2`, expected a string"},
  };
  for (const auto& c : cases) {
    auto params = read<CaptureParams>(c.text);
    ASSERT_FALSE(params) << c.text;
    EXPECT_EQ(params.error(), c.error) << c.text;
  }
}

TEST(CaptureParamsTest, AcceptedVariants) {
  auto mode = read<CaptureParams>(with(R"("transcription_mode":{"batch":null},"retain_audio":null,"provider":[1,{}])"));
  ASSERT_TRUE(mode) << mode.error();
  EXPECT_EQ(mode->transcription_mode, TranscriptionMode::batch);
  EXPECT_FALSE(mode->retain_audio);

  auto languages = read<CaptureParams>(
      R"({"session_id":"s1","languages":["en-US","en_US"],"keywords":[],"onboarding":false,"model":"","base_url":"","api_key":""})");
  ASSERT_TRUE(languages) << languages.error();
  ASSERT_EQ(languages->languages.size(), 2u);
  EXPECT_EQ(languages->languages[0], languages->languages[1]);

  auto eight = read<CaptureParams>(R"(["s1",null,[],false,"m","u","k",[]])");
  ASSERT_TRUE(eight) << eight.error();
  EXPECT_EQ(eight->model, "m");
  EXPECT_EQ(eight->api_key, "k");
  EXPECT_FALSE(eight->transcription_mode);
}

TEST(CaptureParamsTest, StartRequestDefaultsToLiveAndKeepsRetainAudio) {
  auto params = read<CaptureParams>(with(R"("retain_audio":false,"participant_human_ids":["h1"])"));
  ASSERT_TRUE(params) << params.error();
  auto request = session_params_from(*params);
  EXPECT_EQ(request.transcription_mode, TranscriptionMode::live);
  EXPECT_EQ(request.retain_audio, false);
  EXPECT_EQ(request.participant_human_ids, std::vector<std::string>{"h1"});
  EXPECT_TRUE(request.speaker_assignments.empty());
  EXPECT_EQ(request.api_key.to_string(), "[redacted]");
}

TEST(CaptureConfigUpdateTest, Forms) {
  auto missing = read<CaptureConfigUpdate>(R"({"session_id":"s1"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `languages`");

  auto minimal = read<CaptureConfigUpdate>(R"({"session_id":"s1","languages":["de"]})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_TRUE(minimal->participant_human_ids.empty());
  EXPECT_TRUE(minimal->speaker_assignments.empty());
  EXPECT_FALSE(minimal->self_human_id);

  auto null_list = read<CaptureConfigUpdate>(R"({"session_id":"s1","languages":[],"speaker_assignments":null})");
  ASSERT_FALSE(null_list);
  EXPECT_EQ(null_list.error(), "invalid type: null, expected a sequence");

  auto bad_element = read<CaptureConfigUpdate>(R"({"session_id":"s1","languages":[],"speaker_assignments":[1]})");
  ASSERT_FALSE(bad_element);
  EXPECT_EQ(bad_element.error(), "invalid type: integer `1`, expected struct IdentityAssignment");

  auto assigned = read<CaptureConfigUpdate>(
      R"({"session_id":"s1","languages":[],"speaker_assignments":[{"human_id":"h","scope":{"kind":"channel","channel":"RemoteParty"}}]})");
  ASSERT_TRUE(assigned) << assigned.error();
  ASSERT_EQ(assigned->speaker_assignments.size(), 1u);
  EXPECT_EQ(assigned->speaker_assignments[0].human_id, "h");

  EXPECT_EQ(read<CaptureConfigUpdate>(R"(["s1"])").error(),
            "invalid length 1, expected struct CaptureConfigUpdate with 5 elements");
}

}  // namespace
}  // namespace transcription_plugin
