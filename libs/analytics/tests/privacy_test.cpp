// The privacy filter: anonymous ids, the name and text check, sensitive names, the property filter.
#include "analytics/privacy.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace analytics {
namespace {

using Json = nlohmann::json;

TEST(AnonymousId, IsStableAndSeparatesKindsAndBoundaries) {
  const auto device = anonymous_id("device", "abc");
  EXPECT_TRUE(std::regex_match(device, std::regex("anon_[0-9a-f]{64}"))) << device;
  EXPECT_EQ(device, anonymous_id("device", "abc"));
  // The fixed tag: this value may never change between builds.
  EXPECT_EQ(anonymous_id("", ""), "anon_c5f55f7883bd18ea2a9ee9fb72afb090e84063d6510f1cf1f3e2bf6fadb69417");
  const std::pair<const char*, const char*> distinct[][2] = {
      {{"device", "abc"}, {"user", "abc"}},
      {{"ab", "c"}, {"a", "bc"}},
      {{"group-team", "k1"}, {"group-analytics_event", "k1"}},
  };
  for (const auto& [a, b] : distinct) EXPECT_NE(anonymous_id(a.first, a.second), anonymous_id(b.first, b.second));
}

TEST(SafeText, NamesAndValues) {
  const std::string plain31(31, 'a'), plain40(40, 'a');
  const std::string with_colon = std::string(39, 'a') + ":";
  const std::string allowed96 = std::string(95, 'a') + ".", allowed97 = std::string(96, 'a') + ".";
  struct Case {
    std::string text;
    bool safe;
    std::string name;  // what safe_event_name makes of it
  };
  const Case cases[] = {
      {"show_main_window", true, "show_main_window"},
      {"a", true, "a"},
      {"en-US", true, "en-US"},
      {"2.3.1", true, "2.3.1"},
      {"", false, "analytics_event"},
      {"..", false, "analytics_event"},
      {"a b", false, "analytics_event"},
      {"$set", false, "analytics_event"},
      {"/home", false, "analytics_event"},
      {"a/../b", false, "analytics_event"},
      {plain31, true, plain31},
      {plain40, false, "analytics_event"},                       // a token
      {"0123456789abcdef0123456789abcdef01234567", false, "analytics_event"},  // a hash
      {"0190f3c2-7a4b-7c3d-8e9f-0123456789ab", false, "analytics_event"},      // a UUID
      {with_colon, true, with_colon},
      {std::string(64, 'a') + ":", true, "analytics_event"},  // 65 bytes: too long for a name
      {allowed96, true, "analytics_event"},
      {allowed97, false, "analytics_event"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_safe_text(c.text), c.safe) << c.text;
    EXPECT_EQ(safe_event_name(c.text), c.name) << c.text;
  }
}

TEST(SensitiveProperty, NamesSuffixesAndSecrets) {
  for (const char* name : {"email", "EMAIL", "user_id", "User_Id", "avatar_url", "file_path", "_id", "ip",
                           "Transcript", "key", "Token", "secret", "password", "passwd", "Authorization",
                           "cookie", "api_key", "access_token", "refresh_token", "stripe_key", "github_token",
                           "client_secret", "db_password"})
    EXPECT_TRUE(is_sensitive_property(name)) << name;
  for (const char* name : {"emails", "userid", "id", "ips", "count", "keys", "tokens", "source_type", "passwords"})
    EXPECT_FALSE(is_sensitive_property(name)) << name;
}

TEST(FilterProperties, DropsSensitiveNamesUnsafeTextAndTaintedArrays) {
  const Properties input{
      {"name", "alice"},
      {"count", 3},
      {"tags", Json::array({"ok", "not ok"})},
      {"meta", Json{{"title", "x"}, {"ok", true}}},
      {"note", "two words"},
      {"ok_flag", "yes"},
      {"empty", Json::array()},
      {"nested", Json{{"email", "a@b"}}},
  };
  const Properties expected{
      {"count", 3},
      {"meta", Json{{"ok", true}}},
      {"ok_flag", "yes"},
      {"empty", Json::array()},
      {"nested", Json::object()},
  };
  EXPECT_EQ(filter_properties(input), expected);
}

}  // namespace
}  // namespace analytics
