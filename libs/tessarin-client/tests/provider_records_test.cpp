#include "tessarin-client/provider_records.hpp"

#include <gtest/gtest.h>

#include "tessarin-client/local_bridge_errors.hpp"

namespace {

namespace tc = tessarin_client;

TEST(ProviderRecords, ReadWithTheirDefaults) {
  auto alternative = json::from_text<tc::SpeechmaticsAlternative>(R"({"content":"hi","other":[1]})");
  ASSERT_TRUE(alternative);
  EXPECT_EQ(alternative->confidence, 1.0);
  EXPECT_FALSE(alternative->speaker);

  auto words = json::from_text<std::vector<tc::StoredWord>>(R"([{}, {"start_ms":12.5,"speaker_index":null,"channel":1}])");
  ASSERT_TRUE(words);
  EXPECT_EQ(words->at(0).start_ms, 0);
  EXPECT_FALSE(words->at(0).id);
  EXPECT_EQ(words->at(1).start_ms, 12.5);
  EXPECT_EQ(words->at(1).channel, 1);
  EXPECT_FALSE(json::from_text<std::vector<tc::StoredWord>>(R"([{}, {"channel":1.5}])"));

  EXPECT_EQ(std::get<std::int32_t>(*json::from_text<tc::SmallestBatchUtterance>(R"({"speaker":2})")->speaker), 2);
  EXPECT_EQ(std::get<std::string>(*json::from_text<tc::SmallestBatchUtterance>(R"({"speaker":"2"})")->speaker), "2");
  EXPECT_FALSE(json::from_text<tc::SmallestBatchUtterance>(R"({"speaker":true})"));

  auto utterance = json::from_text<tc::Utterance>(R"({"text":"a","start":100,"words":[{"text":"a"}]})");
  ASSERT_TRUE(utterance);
  EXPECT_EQ(utterance->confidence, 0.0);
  EXPECT_EQ(utterance->words.size(), 1u);
  EXPECT_FALSE(json::from_text<tc::Utterance>(R"({"start":1.5})"));
  EXPECT_FALSE(json::from_text<tc::Utterance>(R"({"text":"a","text":"b"})"));
}

TEST(MistralFormFields, ChooseTheModelAndFixTheRest) {
  for (std::optional<std::string> model : {std::optional<std::string>(), std::optional<std::string>("cloud"),
                                           std::optional<std::string>("auto"),
                                           std::optional<std::string>("voxtral-mini-transcribe-realtime-2602")}) {
    EXPECT_EQ(tc::mistral_batch_form_fields(model),
              (std::vector<std::pair<std::string, std::string>>{{"model", "voxtral-mini-2602"},
                                                                {"response_format", "verbose_json"},
                                                                {"diarize", "true"},
                                                                {"timestamp_granularities", "segment"}}));
  }
  EXPECT_EQ(tc::mistral_batch_form_fields("Auto").at(0).second, "Auto");
  EXPECT_EQ(tc::mistral_batch_form_fields("").at(0).second, "");
}

TEST(LiveBridgeErrors, DisplayAndDebugForms) {
  const tc::LiveBridgeError start{tc::LiveBridgeEngine::apple_speech, tc::LiveBridgeStep::Start,
                                  "Apple Speech is only available on macOS"};
  EXPECT_EQ(start.to_string(), "apple_speech_live_start_failed: Apple Speech is only available on macOS");
  EXPECT_EQ(start.debug_string(), "Start(\"Apple Speech is only available on macOS\")");
  const tc::LiveBridgeError twin{tc::LiveBridgeEngine::sorvel, tc::LiveBridgeStep::Start, start.text};
  EXPECT_EQ(twin.debug_string(), start.debug_string());
  EXPECT_EQ(twin.to_string(), "sorvel_live_start_failed: Apple Speech is only available on macOS");
  const tc::LiveBridgeError empty{tc::LiveBridgeEngine::sorvel, tc::LiveBridgeStep::FinalizeJoin, ""};
  EXPECT_EQ(empty.to_string(), "sorvel_live_finalize_join_failed: ");
  EXPECT_EQ(empty.debug_string(), "FinalizeJoin(\"\")");
  const tc::LiveBridgeError quoted{tc::LiveBridgeEngine::apple_speech, tc::LiveBridgeStep::Append, "a \"b\"\nc"};
  EXPECT_EQ(quoted.to_string(), "apple_speech_live_append_failed: a \"b\"\nc");
  EXPECT_EQ(quoted.debug_string(), "Append(\"a \\\"b\\\"\\nc\")");
  const std::string message = "boom \"x\"";
  EXPECT_EQ(tc::task_panicked_text(7, &message), "task 7 panicked with message \"boom \\\"x\\\"\"");
  EXPECT_EQ(tc::task_panicked_text(7, nullptr), "task 7 panicked");
  EXPECT_EQ(tc::task_cancelled_text(3), "task 3 was cancelled");
}

}  // namespace
