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

  EXPECT_FALSE(json::from_text<tc::SmallestBatchUtterance>(R"({"text":"a","text":"b"})"));
}

TEST(ProviderRecords, GoogleCloudAndRevAiRecordsHaveRequiredMembersAndStrictSpeakerTags) {
  auto word = json::from_text<tc::GoogleCloudWord>(R"({"word":"hello"})");
  ASSERT_TRUE(word);
  EXPECT_EQ(*word, (tc::GoogleCloudWord{"hello", "", "", 0.0, std::nullopt}));
  auto timed = json::from_text<tc::GoogleCloudWord>(
      R"({"startTime":"1.300s","endTime":"2s","word":"hi","speakerTag":2,"confidence":1,"extra":{"a":[1]}})");
  ASSERT_TRUE(timed);
  EXPECT_EQ(*timed, (tc::GoogleCloudWord{"hi", "1.300s", "2s", 1.0, 2u}));
  EXPECT_FALSE(json::from_text<tc::GoogleCloudWord>(R"({"word":"a","speakerTag":null})")->speaker_tag);
  EXPECT_EQ(json::from_text<tc::GoogleCloudWord>(R"({"word":"a","speakerTag":18446744073709551615})")->speaker_tag,
            18446744073709551615u);
  for (const char* bad : {R"({"startTime":"1s"})", R"({"word":"a","speakerTag":-1})", R"({"word":"a","speakerTag":1.5})",
                          R"({"word":"a","speakerTag":"2"})", R"({"word":"a","speakerTag":true})",
                          R"({"word":"a","speakerTag":18446744073709551616})", R"({"word":null})",
                          R"({"word":"a","startTime":null})", R"({"word":"a","confidence":null})",
                          R"({"word":"a","word":"b"})"})
    EXPECT_FALSE(json::from_text<tc::GoogleCloudWord>(bad)) << bad;

  auto empty = json::from_text<tc::GoogleCloudAlternative>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, tc::GoogleCloudAlternative{});
  EXPECT_FALSE(json::from_text<tc::GoogleCloudAlternative>(R"({"words":null})"));
  EXPECT_FALSE(json::from_text<tc::GoogleCloudAlternative>(R"({"words":[{"word":"a"},{}]})")) << "one bad word fails all";
  EXPECT_EQ(json::from_text<tc::GoogleCloudAlternative>(R"({"transcript":"a b","words":[{"word":"a"}]})")->words.size(), 1u);

  EXPECT_EQ(*json::from_text<tc::RevJob>(R"({"id":"j1","status":"failed","failure_detail":"bad audio"})"),
            (tc::RevJob{"j1", "failed", "bad audio"}));
  EXPECT_EQ(*json::from_text<tc::RevJob>(R"({"id":"j1"})"), (tc::RevJob{"j1", "", std::nullopt}));
  EXPECT_FALSE(json::from_text<tc::RevJob>(R"({"id":"j1","failure":null})")->failure);
  for (const char* bad : {R"({"status":"transcribed"})", R"({"id":null})", R"({"id":"j","status":null})",
                          R"({"id":"j","failure":"a","failure_detail":"b"})", R"({"id":"j"} x)", "[]"})
    EXPECT_FALSE(json::from_text<tc::RevJob>(bad)) << bad;
}

TEST(ProviderRecords, AssemblyAiJobsReadTheirRequiredMembersAndNullRules) {
  auto created = json::from_text<tc::TranscriptResponse>(R"({"id":"t1","status":"queued","words":null,"x":{"y":[null]}})");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->id, "t1");
  EXPECT_FALSE(created->text || created->words || created->utterances || created->confidence || created->audio_duration ||
               created->audio_channels || created->error);

  auto done = json::from_text<tc::TranscriptResponse>(
      R"({"status":"completed","id":"t1","text":"hi there","confidence":1,"audio_duration":12,"audio_channels":2,
          "words":[{"text":"hi","start":0,"end":400,"confidence":0.9,"channel":"2"}],
          "utterances":[{}, {"speaker":null,"start":5,"words":[{"text":"there","start":500,"end":900,"confidence":1,"speaker":"B"}]}]})");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->words->at(0), (tc::AssemblyAIBatchWord{"hi", 0, 400, 0.9, std::nullopt, "2"}));
  EXPECT_EQ(done->utterances->at(0), tc::Utterance{});
  EXPECT_EQ(done->utterances->at(1).start, 5u);
  EXPECT_EQ(done->utterances->at(1).words.at(0).speaker, "B");
  EXPECT_EQ(done->audio_channels, 2u);

  for (const char* bad : {
           R"({"status":"queued"})", R"({"id":"t","status":null})", R"({"id":"t","status":"a","status":"b"})",
           R"({"id":"t","status":"s","audio_duration":-1})", R"({"id":"t","status":"s","audio_duration":1.5})",
           R"({"id":"t","status":"s","audio_channels":4294967296})", R"({"id":"t","status":"s","text":3})",
           R"({"id":"t","status":"s","utterances":[{"words":null}]})",
           R"({"id":"t","status":"s","words":[{"text":"a","start":0,"end":1}]})", R"({"id":"t","status":"s"} x)", ""})
    EXPECT_FALSE(json::from_text<tc::TranscriptResponse>(bad)) << bad;
  EXPECT_FALSE(json::from_text<tc::Utterance>(R"({"start":1.5})"));
  EXPECT_FALSE(json::from_text<tc::Utterance>(R"({"text":null})"));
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

TEST(ProviderRecords, StoredHintsReadAsAListOrNotAtAll) {
  using Hints = std::vector<tc::StoredHint>;
  auto read = [](std::string_view text) { return json::from_text<Hints>(text); };
  EXPECT_EQ(*read("[] "), Hints{});
  auto hints = read(R"([{}, {"word_id":"w1","type":"provider_speaker_index","value":{"speaker_index":2},"id":"h"},)"
                    R"(["w2","user_speaker_assignment",[1,{"a":null}]], ["w3"], {"value":null}, {"value":"{\"x\":1}"}])");
  ASSERT_TRUE(hints) << hints.error().to_string();
  EXPECT_EQ(*hints, (Hints{{"", "", nullptr},
                           {"w1", "provider_speaker_index", {{"speaker_index", 2}}},
                           {"w2", "user_speaker_assignment", nlohmann::json::parse(R"([1,{"a":null}])")},
                           {"w3", "", nullptr},
                           {"", "", nullptr},
                           {"", "", "{\"x\":1}"}}));
  for (const char* bad : {R"([{"type":null}])", R"([{"word_id":3}])", R"([{"type":"a","type":"a"}])",
                          R"([["w","t",1,2]])", R"({"word_id":"w"})", R"([{}] x)", "[1]"}) {
    EXPECT_FALSE(read(bad)) << bad;
  }
  EXPECT_TRUE(read("[{\"value\":" + std::string(125, '[') + std::string(125, ']') + "}]"));
  EXPECT_FALSE(read("[{\"value\":" + std::string(126, '[') + std::string(126, ']') + "}]"));
}

}  // namespace
