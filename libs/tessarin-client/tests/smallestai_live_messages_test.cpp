#include <gtest/gtest.h>

#include "tessarin-client/adapter/smallestai/live_messages.hpp"

namespace {

namespace ti = tessarin_interface;
namespace tc = tessarin_client;
namespace sm = tessarin_client::smallestai;

TEST(SmallestLiveMessage, ReadsEveryMemberWithItsDefaults) {
  auto empty = sm::read_smallestai_message("{} \n");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, sm::SmallestRealtimeMessage{});

  auto full = sm::read_smallestai_message(
      R"({"type":"transcription","transcript":"hi","other":{"x":[1]},"is_final":true,"languages":null,"error":null,)"
      R"("words":[{"word":"hi","start":0.5,"end":1,"speaker":"S2","confidence":null,"language":"en","x":1}],)"
      R"("utterances":[{"start":0.5,"end":1.5},[1.5,2.0],[1.5]]})");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(full->type, "transcription");
  EXPECT_EQ(full->transcript, "hi");
  EXPECT_TRUE(full->is_final);
  EXPECT_FALSE(full->languages);
  EXPECT_FALSE(full->error);
  EXPECT_EQ(full->words.at(0), (sm::SmallestRealtimeWord{"hi", 0.5, 1, std::nullopt, tc::SmallestSpeaker("S2"), "en"}));
  EXPECT_EQ(full->utterances, (std::vector<sm::SmallestUtterance>{{0.5, 1.5}, {1.5, 2.0}, {1.5, 0}}));

  // The array form: members in declaration order, the missing tail at its defaults.
  auto array = sm::read_smallestai_message(R"(["final",null,"t",null,true])");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(array->type, "final");
  EXPECT_EQ(array->transcript, "t");
  EXPECT_TRUE(array->is_final);
  EXPECT_FALSE(array->is_last);

  auto text_error = sm::read_smallestai_message(R"({"error":"timeout"})");
  ASSERT_TRUE(text_error);
  EXPECT_EQ(std::get<std::string>(*text_error->error), "timeout");
  auto object_error = sm::read_smallestai_message(R"({"error":{"code":"429","detail":"slow","x":3}})");
  ASSERT_TRUE(object_error);
  EXPECT_EQ(std::get<sm::SmallestErrorObject>(*object_error->error),
            (sm::SmallestErrorObject{std::nullopt, std::nullopt, "slow", "429"}));
}

TEST(SmallestLiveMessage, UnreadableFrames) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"is_final":null})", "invalid type: null, expected a boolean"},
      {R"({"words":null})", "invalid type: null, expected a sequence"},
      {R"({"utterances":null})", "invalid type: null, expected a sequence"},
      {R"({"transcript":"a","transcript":"a"})", "duplicate field `transcript`"},
      {R"({"error":7})", "data did not match any variant of untagged enum SmallestMessageError"},
      {R"({"error":{"code":401}})", "data did not match any variant of untagged enum SmallestMessageError"},
      {R"({"words":[{"speaker":3.5}]})", "data did not match any variant of untagged enum SmallestSpeaker"},
      {R"({"words":[{"speaker":2147483648}]})", "data did not match any variant of untagged enum SmallestSpeaker"},
      {R"({"words":[{"speaker":true}]})", "data did not match any variant of untagged enum SmallestSpeaker"},
      {R"({"words":[{"word":null}]})", "invalid type: null, expected a string"},
      {R"({"utterances":[[1,2,3]]})", "trailing characters"},
      {R"([null,null,null,null,false,false,false,null,null,[],[],null,null,null,1])", "trailing characters"},
      {R"("text")", "invalid type"},
      {R"({} x)", "trailing characters"},
  };
  for (const auto& [frame, expected] : cases) {
    auto read = sm::read_smallestai_message(frame);
    ASSERT_FALSE(read) << frame;
    EXPECT_NE(read.error().to_string().find(expected), std::string::npos) << frame << ": " << read.error().to_string();
  }
  EXPECT_TRUE(sm::read_smallestai_message(R"({"x":)" + std::string(126, '[') + std::string(126, ']') + "}"));
  EXPECT_FALSE(sm::read_smallestai_message(R"({"x":)" + std::string(127, '[') + std::string(127, ']') + "}"));
}

TEST(SmallestLiveMessage, ErrorTexts) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"error":"timeout","transcript":"t"})", "timeout"},
      {R"({"error":""})", ""},
      {R"({"error":{"code":"429","detail":"slow down"}})", "429: slow down"},
      {R"({"error":{"message":"m","error":"e","detail":"d"}})", "m"},
      {R"({"error":{"error":"e","detail":"d"}})", "e"},
      {R"({"error":{}})", "provider error"},
      {R"({"error":{"other":1}})", "provider error"},
      {R"({"error":{"code":"x"}})", "x: provider error"},
      {R"({"error":{"code":"401","message":"bad key"},"type":"transcript"})", "401: bad key"},
      {R"({"status":"failed"})", "provider error"},
      {R"({"status":"error","detail":"d"})", "d"},
      {R"({"type":"error","message":"bad audio","detail":"d"})", "bad audio"},
      {R"({"type":"error","detail":"d"})", "d"},
      {R"({"status":"FAILED","message":"m"})", std::nullopt},
      {R"({"type":"Error","message":"m"})", std::nullopt},
      {R"({"message":"m","detail":"d"})", std::nullopt},
  };
  for (const auto& [frame, text] : cases) {
    auto message = sm::read_smallestai_message(frame);
    ASSERT_TRUE(message) << frame;
    EXPECT_EQ(sm::smallestai_error_text(*message), text) << frame;
  }
}

TEST(SmallestLiveMessage, WordsMapToStreamWords) {
  auto message = sm::read_smallestai_message(
      R"({"words":[{"word":"a","start":1,"end":2,"speaker":2,"confidence":0.5,"language":"de"},)"
      R"({"word":"b","speaker":-2},{"word":"c","speaker":"speaker_3"},{"word":"d","speaker":"A"},)"
      R"({"word":"e","speaker":"s9999999999"},{"word":"f","speaker":"s2147483647"},{"word":"g","speaker":"s2147483648"},{}]})");
  ASSERT_TRUE(message) << message.error().to_string();
  using W = ti::StreamWord;
  EXPECT_EQ(sm::smallestai_words_to_stream_words(message->words),
            (std::vector<W>{{"a", 1, 2, 0.5, 2, "a", "de"},
                            {"b", 0, 0, 1.0, -2, "b", std::nullopt},
                            {"c", 0, 0, 1.0, 3, "c", std::nullopt},
                            {"d", 0, 0, 1.0, std::nullopt, "d", std::nullopt},
                            {"e", 0, 0, 1.0, std::nullopt, "e", std::nullopt},
                            {"f", 0, 0, 1.0, 2147483647, "f", std::nullopt},
                            {"g", 0, 0, 1.0, std::nullopt, "g", std::nullopt},
                            {"", 0, 0, 1.0, std::nullopt, "", std::nullopt}}));
}

TEST(SmallestLiveMessage, KeywordFilter) {
  EXPECT_EQ(sm::smallestai_keywords({"  alpha\u00a0", "", " \t", "a,b", "k:v", "beta", "\u3000gamma delta"}),
            (std::vector<std::string>{"alpha", "beta", "gamma delta"}));
  std::vector<std::string> many;
  for (int i = 0; i < 150; ++i) many.push_back(i == 3 ? "x,y" : "k" + std::to_string(i));
  const auto kept = sm::smallestai_keywords(many);
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept[3], "k4");  // the skipped one does not count
  EXPECT_EQ(kept.back(), "k100");
}

}  // namespace
