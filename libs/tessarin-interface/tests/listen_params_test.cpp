#include "tessarin-interface/listen_params.hpp"

#include <gtest/gtest.h>

namespace ti = tessarin_interface;

namespace {

// Reads from a parsed value, as command arguments arrive; "ok" or the error text.
std::string outcome(std::string_view text) {
  auto params = json::from_value<ti::ListenParams>(nlohmann::json::parse(text));
  return params ? "ok" : params.error().to_string();
}

TEST(ListenParams, EmptyObjectTakesTheDefaults) {
  auto params = json::from_value<ti::ListenParams>(nlohmann::json::object()).value();
  EXPECT_EQ(params, ti::ListenParams{});
  EXPECT_EQ(params.channels, 1);
  EXPECT_EQ(params.sample_rate, 16000u);
  EXPECT_FALSE(params.model);
  EXPECT_FALSE(params.custom_query);
}

TEST(ListenParams, ReadsEveryField) {
  auto params = json::from_value<ti::ListenParams>(nlohmann::json::parse(R"({
      "model":"nova-3","channels":2,"sample_rate":48000,"languages":["en","de-AT"],
      "keywords":["Brevanto"],"num_speakers":null,"min_speakers":1,"max_speakers":4,
      "custom_query":{"a":"1"},"encoding":"linear16"})")).value();
  EXPECT_EQ(params.model, "nova-3");
  EXPECT_EQ(params.channels, 2);
  EXPECT_EQ(params.sample_rate, 48000u);
  ASSERT_EQ(params.languages.size(), 2u);
  EXPECT_EQ(ti::language_tag(params.languages[0]), "en");
  EXPECT_EQ(ti::language_tag(params.languages[1]), "de-AT");
  EXPECT_EQ(params.keywords, std::vector<std::string>{"Brevanto"});
  EXPECT_FALSE(params.num_speakers);
  EXPECT_EQ(params.min_speakers, 1u);
  EXPECT_EQ(params.max_speakers, 4u);
  EXPECT_EQ(params.custom_query, (std::map<std::string, std::string>{{"a", "1"}}));
}

TEST(ListenParams, RefusesWrongKindsAndRanges) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"model":null})", "ok"},
      {R"({"channels":2})", "ok"},
      {R"({"channels":256})", "invalid value: integer `256`, expected u8"},
      {R"({"channels":null})", "invalid type: null, expected u8"},
      {R"({"sample_rate":16000.0})", "invalid type: floating point `16000.0`, expected u32"},
      {R"({"sample_rate":"16000"})", "invalid type: string \"16000\", expected u32"},
      {R"({"languages":null})", "invalid type: null, expected a sequence"},
      {R"({"languages":[]})", "ok"},
      {R"({"languages":["en","klingon"]})", "Invalid language code: klingon"},
      {R"({"num_speakers":null})", "ok"},
      {R"({"min_speakers":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"custom_query":null})", "ok"},
      {R"({"custom_query":{"a":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"keywords":[1]})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(outcome(in), out) << in;
}

}  // namespace
