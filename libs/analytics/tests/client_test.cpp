// The client against an HTTPS loopback fake: the request as sent, statuses, the endpoint rule, the
// empty handle's log record, and one service client for concurrent first events.
#include "analytics/client.hpp"

#include "analytics/privacy.hpp"

#include <async/runtime.hpp>
#include <async/task.hpp>
#include <base/log.hpp>
#include <test-support/loopback_http.hpp>

#include <gtest/gtest.h>

#include <atomic>

namespace analytics {
namespace {

using Json = nlohmann::json;

template <class T>
T run(async::Task<T> task) {
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
  return runtime.block_on(std::move(task));
}

struct CaptureFake {
  unsigned status = 200;
  test_support::LoopbackHttpServer server{{.tls = true}, [this](const test_support::RecordedRequest&) {
                                            return test_support::FakeReply{.status = status, .body = "{}"};
                                          }};
  AnalyticsClient client(std::string url = {}) {
    return AnalyticsClient::create(AnalyticsClientConfig{
        .api_key = "phc_test_key", .capture_url = url.empty() ? server.url("/capture") : url, .ca_file = server.ca_file()});
  }
};

TEST(AnalyticsClient, PostsOneFilteredAnonymousEventWithTheKey) {
  CaptureFake fake;
  AnalyticsPayload payload{.event = "opened settings", .groups = Groups{{"team", "k1"}, {"bad type", "k2"}},
                           .props = {{"tab", "general"}, {"email", "a@b.c"}, {"$process_person_profile", false}}};
  auto sent = run(fake.client().event("f00d", payload));
  ASSERT_TRUE(sent) << sent.error();

  auto requests = fake.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer phc_test_key");
  EXPECT_EQ(Json::parse(requests[0].body),
            (Json{{"event", "analytics_event"},
                  {"distinct_id", anonymous_id("device", "f00d")},
                  {"properties", {{"tab", "general"}, {"$process_person_profile", true}}},
                  {"groups",
                   {{"team", anonymous_id("group-team", "k1")},
                    {"analytics_event", anonymous_id("group-analytics_event", "k2")}}}}));
}

TEST(AnalyticsClient, FailuresAreTheClientsTextWithoutTheKey) {
  CaptureFake fake;
  fake.status = 503;
  auto refused = run(fake.client().event("f", {.event = "e", .groups = {}, .props = {}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "status 503 Service Unavailable");

  auto plain = run(fake.client("http://example.invalid/capture").event("f", {.event = "e", .groups = {}, .props = {}}));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "the capture endpoint is not an https address");

  auto unreachable = run(fake.client("https://analytics.brevanto.invalid/capture").event("f", {"e", {}, {}}));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().find("phc_test_key"), std::string::npos) << unreachable.error();
  EXPECT_EQ(fake.server.requests().size(), 1u);
}

TEST(AnalyticsClient, EmptyHandleLogsTheSafeNameAndSendsNothing) {
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(capture);
  auto sent = run(AnalyticsClient().event("f", {.event = "a b", .groups = {}, .props = {}}));
  base::log::set_subscriber(previous);
  ASSERT_TRUE(sent);
  auto events = capture->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, base::log::Level::info);
  EXPECT_EQ(events[0].target, "analytics");
  EXPECT_EQ(events[0].name, "analytics_backend_unavailable");
  ASSERT_EQ(events[0].fields.size(), 1u);
  EXPECT_EQ(events[0].fields[0].name, "event.name");
  EXPECT_EQ(base::log::format_value(events[0].fields[0].value), "analytics_event");
}

struct CountingCapture : CaptureClient {
  std::atomic<int> captures{0};
  async::Task<std::expected<void, std::string>> capture(ServiceEvent) override {
    ++captures;
    co_return std::unexpected(std::string("refused"));
  }
};

TEST(AnalyticsClient, BuildsOneServiceClientForConcurrentFirstEventsAndKeepsItAfterFailures) {
  std::atomic<int> builds{0};
  auto service = std::make_shared<CountingCapture>();
  auto client = AnalyticsClient::create(AnalyticsClientConfig{.api_key = "k", .capture_url = "", .ca_file = {}},
                                        [&](const AnalyticsClientConfig&) {
                                          ++builds;
                                          return service;
                                        });
  run([&]() -> async::Task<void> {
    std::vector<async::JoinHandle<std::expected<void, std::string>>> handles;
    for (int i = 0; i < 8; ++i) handles.push_back(async::spawn(client.event("f", {"e", {}, {}})));
    for (auto& handle : handles) {
      auto outcome = co_await handle.join();
      EXPECT_EQ(outcome.value(), std::unexpected(std::string("refused")));
    }
  }());
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(service->captures, 8);
}

TEST(ServiceEvents, IdentifyAndSetProperties) {
  PropertiesPayload payload{.set = {{"plan", "pro"}, {"email", "a@b"}},
                            .set_once = {{"Name", "x"}},
                            .email = "a@b",
                            .user_id = "u-raw",
                            .group = AnalyticsGroup{"org", "acme", {}}};
  auto events = identify_events("u1", "f", payload);
  ASSERT_EQ(events.size(), 2u);
  const auto user = anonymous_id("user", "u1");
  const auto group = anonymous_id("group-org", "acme");
  EXPECT_EQ(events[0], (ServiceEvent{"$identify", user,
                                     {{"$anon_distinct_id", anonymous_id("device", "f")}, {"$set", {{"plan", "pro"}}}},
                                     {{"org", group}}}));
  EXPECT_EQ(events[1], (ServiceEvent{"$groupidentify", user,
                                     {{"$group_type", "org"}, {"$group_key", group}, {"$group_set", Json::object()}},
                                     {}}));
  for (const auto& event : events) EXPECT_EQ(capture_body(event).dump().find("a@b"), std::string::npos);

  EXPECT_EQ(identify_events("u1", "f", {}).size(), 1u);
  EXPECT_EQ(set_properties_event("f", {}),
            (ServiceEvent{"$set", anonymous_id("device", "f"), {}, {}}));
}

}  // namespace
}  // namespace analytics
