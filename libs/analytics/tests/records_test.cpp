// The readers' texts for the object and array forms, and the builder.
#include "analytics/records.hpp"

#include <gtest/gtest.h>

namespace analytics {
namespace {

using Json = nlohmann::json;

TEST(AnalyticsPayloadReader, FlattensEveryOtherMemberIntoProperties) {
  auto payload = read_analytics_payload(Json::parse(R"({"event":"e","groups":null,"props":{"a":1},"count":2})"));
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ(payload->event, "e");
  EXPECT_FALSE(payload->groups);
  EXPECT_EQ(payload->props, (Properties{{"props", Json{{"a", 1}}}, {"count", 2}}));

  auto grouped = read_analytics_payload(Json::parse(R"({"event":"e","groups":{}})"));
  ASSERT_TRUE(grouped);
  EXPECT_EQ(grouped->groups, Groups{});
}

struct ReadCase {
  const char* input;
  const char* error;
};

TEST(AnalyticsPayloadReader, ErrorTexts) {
  const ReadCase cases[] = {
      {R"({})", "missing field `event`"},
      {R"({"event":5})", "invalid type: integer `5`, expected a string"},
      {R"({"event":"e","groups":{"team":3}})", "invalid type: integer `3`, expected a string"},
      {R"({"event":"e","groups":"team"})", "invalid type: string \"team\", expected a map"},
      {R"([])", "invalid type: sequence, expected struct AnalyticsPayload"},
      {R"(null)", "invalid type: null, expected struct AnalyticsPayload"},
  };
  for (const auto& c : cases) {
    auto read = read_analytics_payload(Json::parse(c.input));
    ASSERT_FALSE(read) << c.input;
    EXPECT_EQ(read.error(), c.error) << c.input;
  }
}

TEST(PropertiesPayloadReader, ObjectAndArrayForms) {
  auto empty = read_properties_payload(Json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, PropertiesPayload{});

  auto full = read_properties_payload(Json::parse(
      R"({"set":{"a":1},"set_once":{},"email":"x@y","user_id":null,"other":1,"group":["team","k1"]})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->set, (Properties{{"a", 1}}));
  EXPECT_EQ(full->email, "x@y");
  EXPECT_FALSE(full->user_id);
  EXPECT_EQ(full->group, (AnalyticsGroup{"team", "k1", {}}));

  auto positional = read_properties_payload(Json::parse(R"([{}, {"b":true}, null, "u1", {"type":"t","key":"k"}])"));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->set_once, (Properties{{"b", true}}));
  EXPECT_EQ(positional->user_id, "u1");
  EXPECT_EQ(positional->group, (AnalyticsGroup{"t", "k", {}}));
}

TEST(PropertiesPayloadReader, ErrorTexts) {
  const ReadCase cases[] = {
      {R"({"set":null})", "invalid type: null, expected a map"},
      {R"({"email":3})", "invalid type: integer `3`, expected a string"},
      {R"({"group":{"key":"k"}})", "missing field `type`"},
      {R"({"group":{"type":"t"}})", "missing field `key`"},
      {R"({"group":{"type":"t","key":"k","properties":null}})", "invalid type: null, expected a map"},
      {R"({"group":"t"})", "invalid type: string \"t\", expected struct AnalyticsGroup"},
      {R"({"group":[]})", "invalid length 0, expected struct AnalyticsGroup with 3 elements"},
      {R"({"group":["t"]})", "invalid length 1, expected struct AnalyticsGroup with 3 elements"},
      {R"({"group":["t","k",{},1]})", "invalid length 4, expected fewer elements in array"},
      {R"({"group":["t",1.5]})", "invalid type: floating point `1.5`, expected a string"},
      {R"([])", "invalid length 2, expected struct PropertiesPayload with 5 elements"},
      {R"([{}])", "invalid length 2, expected struct PropertiesPayload with 5 elements"},
      {R"([{},{}])", "invalid length 2, expected struct PropertiesPayload with 5 elements"},
      {R"([{},{},null])", "invalid length 3, expected struct PropertiesPayload with 5 elements"},
      {R"([{},{},null,null])", "invalid length 4, expected struct PropertiesPayload with 5 elements"},
      {R"([{},{},null,null,null,null])", "invalid length 6, expected fewer elements in array"},
      {R"([{},{},false,null,null])", "invalid type: boolean `false`, expected a string"},
      {R"(true)", "invalid type: boolean `true`, expected struct PropertiesPayload"},
  };
  for (const auto& c : cases) {
    auto read = read_properties_payload(Json::parse(c.input));
    ASSERT_FALSE(read) << c.input;
    EXPECT_EQ(read.error(), c.error) << c.input;
  }
}

TEST(AnalyticsPayloadBuilder, BuildsWithoutGroupsAndKeepsTheLastValue) {
  auto bare = AnalyticsPayloadBuilder("show_main_window").build();
  EXPECT_EQ(bare, (AnalyticsPayload{"show_main_window", std::nullopt, {}}));

  auto built = AnalyticsPayloadBuilder("notification_shown")
                   .with("source_type", "session")
                   .with("is_persistent", true)
                   .with("count", 1)
                   .with("count", 2)
                   .build();
  EXPECT_EQ(built.props, (Properties{{"source_type", "session"}, {"is_persistent", true}, {"count", 2}}));
}

}  // namespace
}  // namespace analytics
