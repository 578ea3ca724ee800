// Reading the answers of OpenAI-compatible transcription endpoints.
#include <gtest/gtest.h>

#include "tessarin-client/compatible_records.hpp"

namespace tessarin_client {
namespace {

TEST(CompatibleResponse, EveryFormReadsIntoOneRecord) {
  EXPECT_EQ(read_compatible_response(R"({"text":"hello"})")->text, "hello");
  EXPECT_EQ(read_compatible_response("{}  \n").value(), CompatibleResponse{});
  EXPECT_EQ(read_compatible_response(R"({"words":null,"segments":null})").value(), CompatibleResponse{});
  auto verbose = read_compatible_response(
      R"({"text":"hi","task":"x","segments":[{"text":"hi","start":0,"end":1,"speaker":"SPEAKER_01","x":{"y":[1]}}],)"
      R"("words":[{"text":"hi","start":0.5,"end":1}]})");
  ASSERT_TRUE(verbose) << verbose.error().to_string();
  EXPECT_EQ(verbose->segments.items[0].speaker.value, 1u);
  EXPECT_TRUE(verbose->segments.items[0].words.items.empty());
  const auto& word = verbose->words.items[0];
  EXPECT_EQ(word.word, "hi");
  EXPECT_EQ(word.end, 1.0);
  EXPECT_EQ(word.confidence, 1.0);
  EXPECT_FALSE(word.speaker.value);
}

TEST(CompatibleResponse, Failures) {
  for (const char* body : {R"({"text":null})", R"({"words":[{"start":null}]})", R"({"words":[{"word":"a","text":"b"}]})",
                           R"({"segments":"x"})", R"({"text":"a"} x)", "[1"}) {
    EXPECT_FALSE(read_compatible_response(body)) << body;
  }
  // By position, in declaration order.
  EXPECT_EQ(read_compatible_response(R"(["a"])")->text, "a");
}

TEST(SpeakerNumber, AnyLabelReadsWithoutFailing) {
  const std::pair<nlohmann::json, std::optional<std::uint64_t>> cases[] = {
      {2, 2},          {"SPEAKER_00", 0},  {"speaker_12", 12},   {"7", 7},       {"B", std::nullopt},
      {-1, std::nullopt}, {1.5, std::nullopt}, {1.0, std::nullopt}, {true, std::nullopt}, {"2x", std::nullopt},
      {"speaker 1 of 2", std::nullopt}, {"", std::nullopt}, {"99999999999999999999", std::nullopt},
      {nlohmann::json::object(), std::nullopt}, {nullptr, std::nullopt},
  };
  for (const auto& [label, number] : cases) EXPECT_EQ(speaker_number(label), number) << label.dump();
}

}  // namespace
}  // namespace tessarin_client
