#include "hooks/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace hooks {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

nlohmann::json parse(std::string_view text) { return nlohmann::json::parse(text); }

TEST(HooksConfig, DocumentsWithoutAHooksMemberGiveTheDefault) {
  for (const char* text : {"{}", R"({"general": {}})", "[1, 2]", "null", R"("text")"}) {
    auto config = hooks_config_from_document(parse(text));
    ASSERT_TRUE(config) << text;
    EXPECT_EQ(config->version, 0) << text;
    EXPECT_TRUE(config->on.empty()) << text;
  }
}

TEST(HooksConfig, ReadsBothFormsAndKeepsListOrder) {
  auto config = hooks_config_from_document(parse(R"({"hooks": {"version": 0, "extra": true, "on": {
      "beforeListeningStarted": [{"command": "a", "note": 1}, ["b"]],
      "before_listening_started": [{"command": "c"}]}}})"));
  ASSERT_TRUE(config) << config.error().to_string();
  ASSERT_EQ(config->on.at("beforeListeningStarted").size(), 2u);
  EXPECT_EQ(config->on.at("beforeListeningStarted")[0].command, "a");
  EXPECT_EQ(config->on.at("beforeListeningStarted")[1].command, "b");
  EXPECT_EQ(config->on.at("before_listening_started")[0].command, "c");

  for (const char* text : {R"({"hooks": [0]})", R"({"hooks": {"version": 0}})",
                           R"({"hooks": [0, {"afterListeningStopped": []}]})"}) {
    auto read = hooks_config_from_document(parse(text));
    ASSERT_TRUE(read) << text << ": " << read.error().to_string();
    EXPECT_EQ(read->version, 0);
  }
}

TEST(HooksConfig, RefusesEveryFaultyMemberWholeAndThenOtherVersions) {
  struct Case {
    const char* hooks;
    const char* detail;  // a part of the reader's message
  };
  const Case faulty[] = {
      {"null", "invalid type: null"},
      {"{}", "missing field `version`"},
      {"[]", "invalid length 0"},
      {"[0, {}, 1]", ""},
      {R"({"version": 256})", "256"},
      {R"({"version": -1})", "-1"},
      {R"({"version": 0.5})", "floating point"},
      {R"({"version": 0.0})", "floating point"},
      {R"({"version": "0"})", "invalid type: string"},
      {R"({"version": 0, "on": null})", "invalid type: null"},
      {R"({"version": 0, "on": []})", "invalid type"},
      {R"({"version": 0, "on": {"x": {}}})", "invalid type"},
      {R"({"version": 0, "on": {"unknownEvent": [{"cmd": "a"}]}, "afterListeningStopped": []})", "missing field `command`"},
      {R"({"version": 0, "on": {"beforeListeningStarted": [{"command": 1}]}})", "invalid type: integer"},
      {R"({"version": 0, "on": {"beforeListeningStarted": [["a", "b"]]}})", ""},
      {R"({"version": 7, "on": {"beforeListeningStarted": [{}]}})", "missing field `command`"},
  };
  for (const auto& c : faulty) {
    auto config = hooks_config_from_document(parse(std::string(R"({"hooks": )") + c.hooks + "}"));
    ASSERT_FALSE(config) << c.hooks;
    EXPECT_EQ(config.error().kind, HooksError::Kind::config_parse_failed) << c.hooks;
    EXPECT_THAT(config.error().to_string(), StartsWith("failed to parse config: ")) << c.hooks;
    EXPECT_THAT(config.error().to_string(), HasSubstr(c.detail)) << c.hooks;
  }
  for (const char* version : {"1", "2", "255"}) {
    auto config = hooks_config_from_document(
        parse(std::string(R"({"hooks": {"version": )") + version + R"(, "on": {"beforeListeningStarted": [{"command": "a"}]}}})"));
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().to_string(), std::string("unsupported config version: ") + version);
  }
  EXPECT_EQ(HooksError::load_failed("expected value at line 1 column 1").to_string(),
            "failed to load config: expected value at line 1 column 1");
}

}  // namespace
}  // namespace hooks
