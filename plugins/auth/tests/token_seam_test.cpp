// The sign-in store's token reaching the calendar plugin through the managed AccessTokenSource, both
// plugins in one application, against a loopback cloud API.
#include "auth_test_app.hpp"

#include <calendar-plugin/plugin.hpp>
#include <test-support/loopback_http.hpp>

#include <gtest/gtest.h>

namespace {

using namespace auth_testing;
using plugin_testing::rejected;
using plugin_testing::resolved;
using nlohmann::json;

const std::string kSessionKey = "sb-auth-auth-token";

class TokenSeam : public ::testing::Test {
 protected:
  test_support::TempHome home;
  FlakyKeys keys;
  test_support::LoopbackHttpServer cloud{{}, [](const test_support::RecordedRequest&) {
    return test_support::FakeReply{.body = R"({"connections":[{"connection_id":"g1","integration_id":"google-calendar"}]})"};
  }};
  host::Plugin auth = auth_plugin::auth_plugin_init({.key_slot = &keys.slot});
  host::Plugin calendar = calendar_plugin::init_calendar_plugin({[base = cloud.url()] { return base; }});
  plugin_testing::PluginTestApp app{{auth, calendar, store2_plugin::store2_plugin_init()}};
  std::shared_ptr<AnsweringTerminal> terminal = [this] {
    auto answering = std::make_shared<AnsweringTerminal>();
    app.handle().manage_shared<host::QuestionTerminal>(answering);
    return answering;
  }();

  json sign_in(const std::string& session) {
    return app.call(auth, "set_item", {{"key", kSessionKey}, {"value", session}});
  }
  json connections() { return app.call(calendar, "list_connection_ids"); }
};

TEST_F(TokenSeam, TheSignedInTokenIsTheCalendarsBearer) {
  ASSERT_EQ(sign_in(R"({"access_token":"tok-1","user":{"id":"u"}})"), resolved(nullptr));
  EXPECT_EQ(connections(), resolved({{{"provider", "google"}, {"connection_ids", {"g1"}}},
                                     {{"provider", "outlook"}, {"connection_ids", json::array()}}}));
  // A new session is read at the next command.
  ASSERT_EQ(sign_in(R"({"access_token":"tok-2"})"), resolved(nullptr));
  EXPECT_EQ(app.call(calendar, "is_provider_enabled", {{"provider", "google"}}), resolved(true));

  const auto requests = cloud.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/nango/connections");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer tok-2");
}

TEST_F(TokenSeam, NoUsableSessionReachesNoCloud) {
  struct Row {
    const char* stored;  // nullptr: signed out by remove_item
    json connections;
  };
  const Row rows[] = {
      {R"({"access_token":""})", resolved(json::array())},
      {"not json", rejected("auth error: expected ident at line 1 column 2")},
      {nullptr, resolved(json::array())},
  };
  EXPECT_EQ(connections(), resolved(json::array()));
  for (const auto& row : rows) {
    if (row.stored) {
      ASSERT_EQ(sign_in(row.stored), resolved(nullptr));
    } else {
      ASSERT_EQ(app.call(auth, "remove_item", {{"key", kSessionKey}}), resolved(nullptr));
    }
    EXPECT_EQ(connections(), row.connections) << (row.stored ? row.stored : "signed out");
    EXPECT_EQ(app.call(calendar, "list_calendars", {{"provider", "google"}, {"connectionId", "g1"}})["type"], "reject");
  }
  EXPECT_TRUE(cloud.requests().empty());
}

}  // namespace
