#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <api-client/operations.hpp>
#include <async/clock.hpp>
#include <async/runtime.hpp>
#include <async/testing.hpp>
#include <test-support/path_replies.hpp>

namespace {

using namespace std::chrono_literals;
using namespace api_client;
using test_support::FakeReply;
using test_support::RecordedRequest;

constexpr const char* kToken = "tok-123";

// The cloud API on 127.0.0.1: each path answers what the test put there (200 with an empty reply
// record of the path's kind by default).
class FakeCloud : public test_support::PathReplyServer {
 public:
  FakeCloud()
      : PathReplyServer([](const RecordedRequest& request) {
          if (request.target.find("connections") != std::string::npos) return FakeReply{.body = R"({"connections":[]})"};
          if (request.target.find("/calendar/") != std::string::npos) return FakeReply{.body = "{}"};
          return FakeReply{.body = R"({"items":[]})"};
        }) {}
  std::string base() const { return url(); }
};

class CloudApiClientTest : public testing::Test {
 protected:
  template <class T>
  T run(async::Task<T> task) {
    return runtime_.block_on(std::move(task));
  }
  CloudApiClient client(const std::string& base) {
    auto made = new_cloud_api_client(base, kToken);
    EXPECT_TRUE(made);
    return *made;
  }
  // The error text of a failed operation ("" when it succeeded).
  template <class T>
  static std::string error_text(const CloudApiResult<T>& result) {
    return result ? std::string() : result.error().to_string();
  }

  FakeCloud cloud;
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 4}};
};

TEST_F(CloudApiClientTest, EveryOperationSendsItsMethodPathHeadersAndBodyByteForByte) {
  const auto c = client(cloud.base());
  struct Case {
    std::function<bool()> call;  // true when the operation succeeded
    const char* method;
    const char* path;
    std::optional<std::string> body;
  };
  GoogleListEventsRequest first_page{.calendar_id = "primary", .connection_id = "c1", .order_by = "startTime",
                                     .single_events = true, .time_max = "2024-03-08T00:00:00+00:00",
                                     .time_min = "2024-03-01T00:00:00+00:00"};
  GoogleListEventsRequest next_page{.calendar_id = "primary", .connection_id = "c1", .page_token = "B", .single_events = false};
  OutlookListEventsRequest graph{.calendar_id = "cal", .connection_id = "o1", .max_results = 5, .order_by = "startTime"};
  GithubListTicketsRequest issues{.connection_id = "g", .labels = std::vector<std::string>{}, .owner = "o", .repo = "r"};
  const Case cases[] = {
      {[&] { return run(list_connections(c)).has_value(); }, "GET", "/nango/connections", std::nullopt},
      {[&] { return run(google_list_calendars(c, {.connection_id = "c1"})).has_value(); }, "POST",
       "/calendar/google/list-calendars", R"({"connection_id":"c1"})"},
      {[&] { return run(outlook_list_calendars(c, {.connection_id = ""})).has_value(); }, "POST",
       "/calendar/outlook/list-calendars", R"({"connection_id":""})"},
      {[&] { return run(google_list_events(c, first_page)).has_value(); }, "POST", "/calendar/google/list-events",
       R"({"calendar_id":"primary","connection_id":"c1","order_by":"startTime","single_events":true,)"
       R"("time_max":"2024-03-08T00:00:00+00:00","time_min":"2024-03-01T00:00:00+00:00"})"},
      {[&] { return run(google_list_events(c, next_page)).has_value(); }, "POST", "/calendar/google/list-events",
       R"({"calendar_id":"primary","connection_id":"c1","page_token":"B","single_events":false})"},
      {[&] { return run(outlook_list_events(c, graph)).has_value(); }, "POST", "/calendar/outlook/list-events",
       R"({"calendar_id":"cal","connection_id":"o1","max_results":5,"order_by":"startTime"})"},
      {[&] { return run(github_list_repos(c, {.connection_id = "g", .limit = -1})).has_value(); }, "POST",
       "/ticket/github/list-repos", R"({"connection_id":"g","limit":-1})"},
      {[&] { return run(github_list_tickets(c, issues)).has_value(); }, "POST", "/ticket/github/list-tickets",
       R"({"connection_id":"g","labels":[],"owner":"o","repo":"r"})"},
      {[&] { return run(linear_list_teams(c, {.connection_id = "l", .cursor = "x"})).has_value(); }, "POST",
       "/ticket/linear/list-teams", R"({"connection_id":"l","cursor":"x"})"},
      {[&] { return run(linear_list_tickets(c, {.connection_id = "c1", .limit = 50, .team_id = "t1"})).has_value(); },
       "POST", "/ticket/linear/list-tickets", R"({"connection_id":"c1","limit":50,"team_id":"t1"})"},
  };
  for (const auto& test : cases) {
    const auto before = cloud.requests().size();
    EXPECT_TRUE(test.call()) << test.path;
    const auto requests = cloud.requests();
    ASSERT_EQ(requests.size(), before + 1) << test.path;
    const auto& sent = requests.back();
    EXPECT_EQ(sent.method, test.method);
    EXPECT_EQ(sent.target, test.path);
    EXPECT_EQ(sent.header("authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(sent.header("accept"), "application/json");
    EXPECT_EQ(sent.header("api-version"), "1.0.0");
    EXPECT_EQ(sent.header("content-type"), test.body ? std::optional<std::string>("application/json") : std::nullopt) << test.path;
    EXPECT_EQ(sent.body, test.body.value_or("")) << test.path;
  }
}

TEST_F(CloudApiClientTest, RepliesGiveTheRecordOrTheirErrorText) {
  const auto c = client(cloud.base());
  const std::string events = "/calendar/google/list-events";
  const std::string connections = "/nango/connections";
  const std::string big(3000, 'x');
  struct Case {
    std::string path;
    FakeReply reply;
    std::string error;  // "" when it succeeds
  };
  const std::vector<Case> cases = {
      {events, {.body = R"({"items":[{"id":"e1"}],"nextPageToken":"A"})"}, ""},
      {events, {.status = 401, .body = R"({"secret":"passcode 1234"})"},
       R"(Error Response: status: 401 Unauthorized; headers: {"Content-Length"}; value: ())"},
      {events, {.status = 424, .headers = {{"x-request-id", "r1"}}},
       R"(Error Response: status: 424 Failed Dependency; headers: {"x-request-id", "Content-Length"}; value: ())"},
      {events, {.status = 500}, R"(Error Response: status: 500 Internal Server Error; headers: {"Content-Length"}; value: ())"},
      {connections, {.status = 424},
       "Unexpected Response: Response { url: \"" + cloud.base() + connections +
           R"(", status: 424, headers: {"Content-Length"} })"},
      {connections, {.status = 201, .body = R"({"connections":[]})"},
       "Unexpected Response: Response { url: \"" + cloud.base() + connections +
           R"(", status: 201, headers: {"Content-Length"} })"},
      {connections, {.status = 204},
       "Unexpected Response: Response { url: \"" + cloud.base() + connections + R"(", status: 204, headers: {"Content-Length"} })"},
      {connections, {.body = ""}, R"(Invalid Response Payload (b""): EOF while parsing a value at line 1 column 0)"},
      {connections, {.body = "{}"}, R"(Invalid Response Payload (b"{}"): missing field `connections` at line 1 column 2)"},
      {connections, {.body = "{\"connections\":[\"\xff\"\n"},
       "Invalid Response Payload (b\"{\\\"connections\\\":[\\\"\\xff\\\"\\n\"): invalid unicode code point at line 1 column 19"},
      {connections, {.body = big}, "Invalid Response Payload (b\"" + big.substr(0, 1024) + "\"…): expected value at line 1 column 1"},
      {connections, {.body = R"({"connections":[{"connection_id":"c1","integration_id":"outlook"}]})", .cut_after = 20},
       "Invalid Response Body Bytes: "},
  };
  for (const auto& test : cases) {
    cloud.answer(test.path, test.reply);
    const std::string text = test.path == events
                                 ? error_text(run(google_list_events(c, {.calendar_id = "p", .connection_id = "c"})))
                                 : error_text(run(list_connections(c)));
    if (test.error.ends_with(": ")) EXPECT_TRUE(text.starts_with(test.error)) << text;
    else EXPECT_EQ(text, test.error) << test.reply.status << " " << test.reply.body.substr(0, 40);
    EXPECT_EQ(text.find(kToken), std::string::npos);
    EXPECT_EQ(text.find("passcode"), std::string::npos);
  }
}

// A hostile or broken cloud answering with a redirect to another host: it is not followed (the token
// goes nowhere else), and the error names the reply's headers, never the address it points to.
TEST_F(CloudApiClientTest, ARedirectIsNotFollowedAndItsTargetIsNotShown) {
  FakeCloud elsewhere;
  const auto target = elsewhere.base() + "/collect?stolen=yes";
  const auto c = client(cloud.base());
  for (unsigned status : {301u, 302u, 307u, 308u}) {
    cloud.answer("/nango/connections", {.status = status, .headers = {{"Location", target}}});
    const auto text = error_text(run(list_connections(c)));
    EXPECT_TRUE(text.starts_with("Unexpected Response: Response {")) << text;
    EXPECT_NE(text.find("status: " + std::to_string(status)), std::string::npos) << text;
    EXPECT_EQ(text.find("collect"), std::string::npos) << text;
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(CloudApiClientTest, TheBaseIsKeptExactlyAndOnlyAnAbsoluteOneIsSent) {
  EXPECT_TRUE(run(list_connections(client(cloud.base() + "/"))));
  EXPECT_EQ(cloud.requests().back().target, "//nango/connections");

  for (const char* base : {"cloud.example.com", "/api", "ftp://127.0.0.1"}) {
    auto result = run(list_connections(client(base)));
    ASSERT_FALSE(result) << base;
    EXPECT_EQ(result.error().kind, CloudApiError::Kind::Communication);
    EXPECT_EQ(result.error().to_string(), "Communication Error: builder error: relative URL without a base");
  }
  EXPECT_EQ(cloud.requests().size(), 1u);
}

TEST_F(CloudApiClientTest, ATokenThatMakesNoHeaderValueSendsNothing) {
  using namespace std::string_view_literals;
  for (const std::string_view token : {"a\nb"sv, "a\rb"sv, "a\0b"sv, "a\x7f"sv}) {
    auto made = new_cloud_api_client(cloud.base(), token);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().to_string(), "failed to parse header value");
  }
  auto tab = new_cloud_api_client(cloud.base(), "a\tb");
  ASSERT_TRUE(tab);
  EXPECT_TRUE(run(list_connections(*tab)));
  EXPECT_EQ(cloud.requests().back().header("authorization"), "Bearer a\tb");
}

TEST_F(CloudApiClientTest, AStalledServerEndsTheCallAtTheRequestLimit) {
  cloud.answer("/nango/connections", {.stall = true});
  async::testing::PausedClock paused;
  std::atomic<bool> done = false;
  std::thread advancer([&] {
    for (int i = 0; i < 4000 && !done; ++i) {
      if (!cloud.requests().empty()) async::Clock::global().advance(31s);
      std::this_thread::sleep_for(5ms);
    }
  });
  auto result = run(list_connections(client(cloud.base())));
  done = true;
  advancer.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, CloudApiError::Kind::Communication);
  EXPECT_TRUE(result.error().to_string().starts_with("Communication Error: http request timed out")) << result.error().to_string();
}

}  // namespace
