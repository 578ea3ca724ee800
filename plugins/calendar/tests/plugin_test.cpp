#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <utility>

#include <api-client/test_token_source.hpp>
#include <calendar-plugin/plugin.hpp>
#include <plugin_test_app.hpp>
#include <test-support/loopback_http.hpp>

namespace {

using nlohmann::json;
using namespace plugin_testing;
using test_support::FakeReply;
using test_support::RecordedRequest;

json resolved(json value) { return {{"type", "resolve"}, {"value", std::move(value)}}; }
json rejected(const std::string& error) { return {{"type", "reject"}, {"error", error}}; }

// The cloud API on 127.0.0.1: a reply per path, or for the Google events a script of replies taken
// in turn.
class FakeCloud {
 public:
  FakeCloud()
      : server_({}, [this](const RecordedRequest& request) {
          std::lock_guard lock(mutex_);
          auto& script = scripts_[request.target];
          if (script.empty()) return FakeReply{.status = 404};
          auto reply = script.front();
          if (script.size() > 1) script.erase(script.begin());
          return reply;
        }) {}
  void answer(const std::string& path, std::vector<FakeReply> replies) {
    std::lock_guard lock(mutex_);
    scripts_[path] = std::move(replies);
  }
  std::string base() const { return server_.url(); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<FakeReply>> scripts_;
  test_support::LoopbackHttpServer server_;
};

class CalendarPlugin : public testing::Test {
 protected:
  void SetUp() override {
    plugin = calendar_plugin::init_calendar_plugin({[base = cloud.base()] { return base; }});
    app.emplace(std::vector<host::Plugin>{plugin});
  }
  // The sign-in seam: the managed source answers whatever the test last gave.
  void sign_in(api_client::TestTokenSource::Token token) {
    tokens.set(std::move(token));
    if (!std::exchange(managed, true)) app->handle().manage(tokens.source());
  }
  json call(const std::string& command, json args = json::object()) { return app->call(plugin, command, std::move(args)); }

  api_client::TestTokenSource tokens;
  bool managed = false;
  TempHome home;
  FakeCloud cloud;
  host::Plugin plugin;
  std::optional<PluginTestApp> app;
  const json filter = {{"from", "2024-03-01T09:00:00+09:00"}, {"to", "2024-03-02T00:00:00Z"}, {"calendar_tracking_id", "primary"}};
};

TEST_F(CalendarPlugin, SignedOutNothingIsAskedAndTheRefusalsAreExact) {
  struct Case {
    const char* command;
    json args;
    json answer;
  };
  const Case cases[] = {
      {"available_providers", json::object(), resolved({"google", "outlook"})},
      {"is_provider_enabled", {{"provider", "google"}}, resolved(false)},
      {"is_provider_enabled", {{"provider", "apple"}}, resolved(false)},
      {"list_connection_ids", json::object(), resolved(json::array())},
      {"list_calendars", {{"provider", "outlook"}, {"connectionId", "o1"}}, rejected("not authenticated")},
      {"list_events", {{"provider", "google"}, {"connectionId", "g1"}, {"filter", filter}}, rejected("not authenticated")},
      {"list_events", {{"provider", "apple"}, {"connectionId", "a"}, {"filter", filter}},
       rejected("provider Apple is not available on this platform")},
      {"list_calendars", {{"provider", "apple"}, {"connectionId", "a"}}, rejected("provider Apple is not available on this platform")},
      {"open_calendar", {{"provider", "apple"}}, rejected("provider Apple is not available on this platform")},
      {"open_calendar", {{"provider", "google"}}, rejected("operation 'open_calendar' is not supported for provider Google")},
      {"create_event",
       {{"provider", "outlook"},
        {"input", {{"calendar_tracking_id", "c"}, {"title", "t"}, {"started_at", "x"}, {"ended_at", "y"}, {"notes", nullptr}}}},
       rejected("operation 'create_event' is not supported for provider Outlook")},
      {"create_event", {{"provider", "apple"}, {"input", {{"calendar_tracking_id", "c"}, {"title", "t"}, {"started_at", "x"}, {"ended_at", "y"}}}},
       rejected("provider Apple is not available on this platform")},
      {"create_event", {{"provider", "google"}, {"input", {{"title", "t"}}}},
       rejected("invalid args `input` for command `create_event`: missing field `calendar_tracking_id`")},
      {"is_provider_enabled", {{"provider", "Google"}},
       rejected("invalid args `provider` for command `is_provider_enabled`: unknown variant `Google`, expected one of "
                "`apple`, `google`, `outlook`")},
      {"list_events", {{"provider", "apple"}, {"connectionId", "a"}, {"filter", {{"from", "2024-03-01T09:00:00Z"}, {"calendar_tracking_id", "c"}}}},
       rejected("invalid args `filter` for command `list_events`: missing field `to`")},
      {"list_events", {{"provider", "google"}, {"connectionId", "a"}, {"filter", {{"from", "2024-03-01T09:00:00"}, {"to", "2024-03-01T09:00:00Z"}, {"calendar_tracking_id", "c"}}}},
       rejected("invalid args `filter` for command `list_events`: premature end of input")},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << " " << c.args;
  sign_in(std::optional<std::string>(""));  // an empty stored token is no session either
  EXPECT_EQ(call("list_connection_ids"), resolved(json::array()));
  EXPECT_EQ(call("list_calendars", {{"provider", "google"}, {"connectionId", "g"}}), rejected("not authenticated"));
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(CalendarPlugin, ConnectionsAreGroupedAndAFailedListingIsAnError) {
  sign_in(std::optional<std::string>("tok"));
  cloud.answer("/nango/connections",
               {{.body = R"({"connections":[{"connection_id":"g1","integration_id":"google-calendar","status":"error"},
                 {"connection_id":"o1","integration_id":"outlook"},{"connection_id":"g2","integration_id":"google-calendar"},
                 {"connection_id":"x","integration_id":"Outlook"},{"connection_id":"y","integration_id":"github"}]})"},
                {.status = 401}});
  EXPECT_EQ(call("list_connection_ids"),
            resolved({{{"provider", "google"}, {"connection_ids", {"g1", "g2"}}}, {{"provider", "outlook"}, {"connection_ids", {"o1"}}}}));
  EXPECT_EQ(cloud.requests().back().header("authorization"), "Bearer tok");
  // From here on the cloud answers 401: the commands say so instead of "no connections".
  const std::string unauthorized =
      R"(api error: Error Response: status: 401 Unauthorized; headers: {"Content-Length"}; value: ())";
  EXPECT_EQ(call("list_connection_ids"), rejected(unauthorized));
  EXPECT_EQ(call("is_provider_enabled", {{"provider", "outlook"}}), rejected(unauthorized));

  sign_in(std::unexpected(std::string("the session could not be read")));
  EXPECT_EQ(call("list_connection_ids"), rejected("auth error: the session could not be read"));
  EXPECT_EQ(call("is_provider_enabled", {{"provider", "apple"}}), resolved(false));  // the source is not asked
  sign_in(std::optional<std::string>("a\nb"));
  EXPECT_EQ(call("list_connection_ids"), rejected("invalid auth header: failed to parse header value"));
  EXPECT_EQ(cloud.requests().size(), 3u);  // nothing was sent for the failed source or the bad token
}

TEST_F(CalendarPlugin, CalendarsOfBothProviders) {
  sign_in(std::optional<std::string>("tok"));
  cloud.answer("/calendar/google/list-calendars",
               {{.body = R"({"items":[{"id":"primary","summary":"Ann","summaryOverride":"","primary":true,
                 "backgroundColor":"#fff","accessRole":"owner"},{"id":"h","dataOwner":"d@example.com","accessRole":"admin"}]})"}});
  cloud.answer("/calendar/outlook/list-calendars",
               {{.body = R"({"value":[{"id":"c1","owner":{"address":"a@example.com"},"hexColor":"#000","isDefaultCalendar":true,"canEdit":false}]})"}});
  const auto google = call("list_calendars", {{"provider", "google"}, {"connectionId", "g1"}});
  ASSERT_EQ(google["type"], "resolve") << google;
  EXPECT_EQ(cloud.requests().back().body, R"({"connection_id":"g1"})");
  auto first = google["value"][0];
  EXPECT_EQ(first["title"], "");
  EXPECT_EQ(first["source"], "primary");
  EXPECT_EQ(first["can_edit"], true);
  EXPECT_TRUE(first["raw"].get<std::string>().starts_with(R"({"id":"primary","kind":null,)"));
  auto second = google["value"][1];
  EXPECT_EQ(second["title"], "Untitled");
  EXPECT_EQ(second["source"], "d@example.com");
  EXPECT_EQ(second["can_edit"], false);
  EXPECT_EQ(second["is_primary"], nullptr);
  const auto outlook = call("list_calendars", {{"provider", "outlook"}, {"connectionId", "o1"}});
  ASSERT_EQ(outlook["type"], "resolve") << outlook;
  auto c = outlook["value"][0];
  c.erase("raw");
  EXPECT_EQ(c, json({{"provider", "outlook"}, {"id", "c1"}, {"title", "Untitled"}, {"source", "a@example.com"},
                     {"color", "#000"}, {"is_primary", true}, {"can_edit", false}}));
}

TEST_F(CalendarPlugin, GoogleEventsArePagedAndEveryPageBoundHolds) {
  sign_in(std::optional<std::string>("tok"));
  const std::string path = "/calendar/google/list-events";
  auto page = [](const std::string& id, const std::string& token) {
    return FakeReply{.body = R"({"items":[{"id":")" + id + R"(","start":{"dateTime":"2024-03-01T10:00:00+01:00"}}])" +
                             (token.empty() ? "" : R"(,"nextPageToken":")" + token + "\"") + "}"};
  };
  const json args = {{"provider", "google"}, {"connectionId", "g1"}, {"filter", filter}};

  cloud.answer(path, {page("e1", "A"), page("e2", "B"), page("e3", "")});
  const auto listed = call("list_events", args);
  ASSERT_EQ(listed["type"], "resolve") << listed;
  ASSERT_EQ(listed["value"].size(), 3u);
  EXPECT_EQ(listed["value"][2]["id"], "e3");
  EXPECT_EQ(listed["value"][0]["started_at"], "2024-03-01T10:00:00+01:00");
  EXPECT_EQ(listed["value"][0]["calendar_id"], "primary");
  auto requests = cloud.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body,
            R"({"calendar_id":"primary","connection_id":"g1","order_by":"startTime","single_events":true,)"
            R"("time_max":"2024-03-02T00:00:00+00:00","time_min":"2024-03-01T00:00:00+00:00"})");
  EXPECT_NE(requests[1].body.find(R"("page_token":"A")"), std::string::npos);
  EXPECT_NE(requests[2].body.find(R"("page_token":"B")"), std::string::npos);

  cloud.answer(path, {page("e1", "A"), page("e2", "B"), page("e3", "A")});
  EXPECT_EQ(call("list_events", args), rejected("api error: google events.list returned a repeated page token"));

  // A server that hands out fresh tokens for ever: the listing stops at 100 pages.
  std::vector<FakeReply> endless;
  for (int i = 0; i < 101; ++i) endless.push_back(page("e" + std::to_string(i), "T" + std::to_string(i)));
  cloud.answer(path, endless);
  const auto before = cloud.requests().size();
  EXPECT_EQ(call("list_events", args), rejected("api error: too many pages"));
  EXPECT_EQ(cloud.requests().size() - before, 100u);

  cloud.answer(path, {{.status = 424}});
  EXPECT_EQ(call("list_events", args),
            rejected(R"(api error: Error Response: status: 424 Failed Dependency; headers: {"Content-Length"}; value: ())"));
  cloud.answer(path, {{.body = ""}});
  EXPECT_EQ(call("list_events", args),
            rejected(R"(api error: Invalid Response Payload (b""): EOF while parsing a value at line 1 column 0)"));
}

TEST_F(CalendarPlugin, OutlookEventsComeInUtcFromOnePage) {
  sign_in(std::optional<std::string>("tok"));
  cloud.answer("/calendar/outlook/list-events",
               {{.body = R"({"@odata.nextLink":"https://graph.example/next","value":[{"id":"o1","subject":"Plan",
                 "start":{"dateTime":"2024-03-01T10:00:00.0000000","timeZone":"W. Europe Standard Time"}}]})"}});
  const auto listed = call("list_events", {{"provider", "outlook"}, {"connectionId", "o1"}, {"filter", filter}});
  ASSERT_EQ(listed["type"], "resolve") << listed;
  ASSERT_EQ(listed["value"].size(), 1u);
  EXPECT_EQ(listed["value"][0]["started_at"], "2024-03-01T09:00:00+00:00");
  EXPECT_EQ(listed["value"][0]["timezone"], "W. Europe Standard Time");
  EXPECT_EQ(cloud.requests().size(), 1u);
  EXPECT_EQ(cloud.requests().back().body,
            R"({"calendar_id":"primary","connection_id":"o1","order_by":"startTime",)"
            R"("time_max":"2024-03-02T00:00:00+00:00","time_min":"2024-03-01T00:00:00+00:00"})");
}

}  // namespace
