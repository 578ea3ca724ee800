// The plugin in a headless application with a keyed client: against an HTTPS loopback fake that
// records each capture (the switch, what arrives, identify, failures, "show_main_window"), and
// against a capture client that holds its deliveries (the bound of 32).
#include "analytics-plugin/plugin.hpp"

#include <analytics/privacy.hpp>
#include <async/semaphore.hpp>
#include <base/log.hpp>
#include <host/testing/bridge_answers.hpp>
#include <host/testing/headless_app.hpp>
#include <store2-plugin/plugin.hpp>
#include <test-support/loopback_http.hpp>
#include <test-support/temp_home.hpp>
#include <windows-plugin/app_window.hpp>
#include <windows-plugin/plugin.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>

namespace analytics_plugin {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kKey = "phc_secret_project_key";
constexpr const char* kFingerprint = "1a2b3c";

// Records the body of every capture; answers `status`.
struct CaptureRecorder {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Json> bodies;
  std::atomic<unsigned> status{200};
  test_support::LoopbackHttpServer server{{.tls = true}, [this](const test_support::RecordedRequest& request) {
                                            std::lock_guard lock(mutex);
                                            bodies.push_back(Json::parse(request.body));
                                            arrived.notify_all();
                                            return test_support::FakeReply{.status = status, .body = "{}"};
                                          }};
  // The first `count` captures (the test fails after 10 s without them).
  std::vector<Json> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(arrived.wait_for(lock, 10s, [&] { return bodies.size() >= count; })) << bodies.size();
    return bodies;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return bodies.size();
  }
};

struct LogCapture {
  std::shared_ptr<base::log::CapturingSubscriber> capture = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous = base::log::set_subscriber(capture);
  ~LogCapture() { base::log::set_subscriber(previous); }
  std::size_t count(base::log::Level level, std::string_view name) const {
    std::size_t n = 0;
    for (const auto& event : capture->events()) n += event.level == level && event.name == name;
    return n;
  }
};

struct AnalyticsApp {
  test_support::TempHome home;
  CaptureRecorder recorder;
  host::Plugin plugin;
  std::optional<host::testing::HeadlessApp> app;

  explicit AnalyticsApp(analytics::CaptureClientFactory capture_client = {}, std::string store_json = {}) {
    if (!store_json.empty()) {
      std::filesystem::create_directories(home.base());
      std::ofstream(home.base() / "store.json") << store_json;
    }
    plugin = analytics_plugin_init({.client = analytics::AnalyticsClientConfig{.api_key = kKey,
                                                                                .capture_url = recorder.server.url("/i/v0/e/"),
                                                                                .ca_file = recorder.server.ca_file()},
                                    .capture_client = std::move(capture_client),
                                    .fingerprint = [] { return std::string(kFingerprint); },
                                    .wall_clock = {}});
    app.emplace([this](host::Builder& builder) {
      builder.plugin(plugin).plugin(store2_plugin::store2_plugin_init()).plugin(windows_plugin::windows_plugin_init());
    });
  }
  Json call(const std::string& command, Json args = Json::object()) { return app->call(plugin, command, std::move(args)); }
  AnalyticsPluginExt ext() const { return AnalyticsPluginExt(app->handle()); }
};

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2500 && !done(); ++i) std::this_thread::sleep_for(2ms);
  return done();
}

Json resolved(const Json& answer) {
  EXPECT_EQ(answer["type"], "resolve") << answer.dump();
  return answer.value("value", Json());
}

TEST(AnalyticsPlugin, SendsFilteredAnonymousEventsUntilSwitchedOff) {
  AnalyticsApp fixture;
  EXPECT_EQ(resolved(fixture.call("is_disabled")), false);

  EXPECT_EQ(resolved(fixture.call(
                "event_fire_and_forget",
                {{"payload",
                  {{"event", "settings_opened"},
                   {"tab", "general"},
                   {"user_email", "a@b.c"},
                   {"path", "/home/alice/notes"},
                   {"$session_id", "caller-session"},
                   {"meeting_url", "https://meet.example/abc"}}}})),
            nullptr);
  auto bodies = fixture.recorder.wait_for(1);
  const auto& body = bodies.at(0);
  EXPECT_EQ(body["event"], "settings_opened");
  EXPECT_EQ(body["distinct_id"], analytics::anonymous_id("device", kFingerprint));
  EXPECT_EQ(body["properties"],
            (Json{{"tab", "general"},
                  {"app_version", "dev"},
                  {"surface", "desktop"},
                  {"analytics_schema_version", 1},
                  {"app_identifier", "ai.theosme.brevanto.stable"},
                  {"$set", {{"app_version", "dev"}}}}));
  EXPECT_EQ(body["groups"], Json::object());

  // The awaited event takes the same path.
  EXPECT_EQ(resolved(fixture.call("event", {{"payload", {{"event", "note_created"}}}})), nullptr);
  EXPECT_EQ(fixture.recorder.wait_for(2).at(1)["event"], "note_created");

  EXPECT_EQ(resolved(fixture.call("set_disabled", {{"disabled", true}})), nullptr);
  EXPECT_EQ(resolved(fixture.call("is_disabled")), true);
  EXPECT_EQ(resolved(fixture.call("event", {{"payload", {{"event", "after_off"}}}})), nullptr);
  EXPECT_EQ(resolved(fixture.call("identify", {{"userId", "u1"}, {"payload", {{"group", {{"type", "org"}, {"key", "acme"}}}}}})),
            nullptr);
  fixture.call("event_fire_and_forget", {{"payload", {{"event", "after_off"}}}});
  // Switched on again, the next event is the third capture: nothing was sent while off, and the
  // identify left no group behind.
  resolved(fixture.call("set_disabled", {{"disabled", false}}));
  resolved(fixture.call("event", {{"payload", {{"event", "back_on"}}}}));
  bodies = fixture.recorder.wait_for(3);
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[2]["event"], "back_on");
  EXPECT_EQ(bodies[2]["groups"], Json::object());

  // Nothing that left holds the key.
  for (const auto& sent : bodies) EXPECT_EQ(sent.dump().find(kKey), std::string::npos);
}

TEST(AnalyticsPlugin, IdentifySendsIdentifyThenGroupIdentifyAndLaterEventsCarryTheGroup) {
  AnalyticsApp fixture;
  EXPECT_EQ(resolved(fixture.call("identify", {{"userId", "user-42"},
                                               {"payload",
                                                {{"set", {{"plan", "pro"}, {"email", "a@b.c"}}},
                                                 {"email", "a@b.c"},
                                                 {"group", {{"type", "org"}, {"key", "acme"}, {"properties", {{"seats", 5}}}}}}}})),
            nullptr);
  auto bodies = fixture.recorder.wait_for(2);
  const auto user = analytics::anonymous_id("user", "user-42");
  const auto org = analytics::anonymous_id("group-org", "acme");
  EXPECT_EQ(bodies[0]["event"], "$identify");
  EXPECT_EQ(bodies[0]["distinct_id"], user);
  EXPECT_EQ(bodies[0]["properties"],
            (Json{{"$anon_distinct_id", analytics::anonymous_id("device", kFingerprint)},
                  {"$set", {{"plan", "pro"}}},
                  {"$process_person_profile", true}}));
  EXPECT_EQ(bodies[0]["groups"], (Json{{"org", org}}));
  EXPECT_EQ(bodies[1]["event"], "$groupidentify");
  EXPECT_EQ(bodies[1]["properties"], (Json{{"$group_type", "org"}, {"$group_key", org}, {"$group_set", {{"seats", 5}}}}));

  resolved(fixture.call("event", {{"payload", {{"event", "grouped"}}}}));
  EXPECT_EQ(fixture.recorder.wait_for(3).at(2)["groups"], (Json{{"org", org}}));
  resolved(fixture.call("clear_groups"));
  resolved(fixture.call("event", {{"payload", {{"event", "ungrouped"}}}}));
  EXPECT_EQ(fixture.recorder.wait_for(4).at(3)["groups"], Json::object());
}

TEST(AnalyticsPlugin, FailuresReachTheAwaitingCallerAndTheLog) {
  LogCapture logs;
  AnalyticsApp fixture;
  fixture.recorder.status = 500;
  const auto answer = fixture.call("event", {{"payload", {{"event", "e"}}}});
  EXPECT_EQ(host::testing::rejected(answer), "analytics error: status 500 Internal Server Error");

  fixture.ext().analytics_enqueue({.event = "first", .groups = {}, .props = {}});
  fixture.ext().analytics_enqueue({.event = "second", .groups = {}, .props = {}});
  fixture.recorder.wait_for(3);
  auto& permits = fixture.app->handle().state<ManagedState>().queue_permits;
  // Both deliveries have ended once their permits are back.
  EXPECT_TRUE(eventually([&] { return permits.available_permits() == 32; }));
  EXPECT_EQ(logs.count(base::log::Level::error, "analytics_event_delivery_failed"), 1u);
  EXPECT_EQ(logs.count(base::log::Level::warn, "analytics event delivery failed"), 2u);
  for (const auto& event : logs.capture->events())
    for (const auto& field : event.fields)
      EXPECT_EQ(base::log::format_value(field.value).find(kKey), std::string::npos) << event.name;
}

TEST(AnalyticsPlugin, AnUnreadableSwitchSendsNothing) {
  AnalyticsApp fixture({}, R"({"analytics": "{\"Disabled\":\"no\"}"})");
  const auto store_error = host::testing::rejected(fixture.call("is_disabled"));
  EXPECT_NE(store_error, "");
  EXPECT_EQ(host::testing::rejected(fixture.call("identify", {{"userId", "u"}, {"payload", {{"group", {{"type", "org"}, {"key", "k"}}}}}})),
            store_error);
  EXPECT_EQ(host::testing::rejected(fixture.call("set_properties", {{"payload", Json::object()}})), store_error);
  EXPECT_EQ(resolved(fixture.call("event", {{"payload", {{"event", "e"}}}})), nullptr);
  EXPECT_EQ(resolved(fixture.call("event_fire_and_forget", {{"payload", {{"event", "e"}}}})), nullptr);
  EXPECT_EQ(fixture.app->handle().state<ManagedState>().groups(), analytics::Groups{});
  EXPECT_EQ(fixture.app->handle().state<ManagedState>().queue_permits.available_permits(), 32u);
  EXPECT_EQ(fixture.recorder.count(), 0u);
}

TEST(AnalyticsPlugin, ArgumentsAreReadBeforeAnythingRuns) {
  AnalyticsApp fixture;
  EXPECT_EQ(host::testing::rejected(fixture.call("identify", {{"user_id", "u"}, {"payload", Json::object()}})),
            "invalid args `userId` for command `identify`: command identify missing required key userId");
  EXPECT_EQ(host::testing::rejected(fixture.call("event_fire_and_forget", {{"payload", {{"tab", "x"}}}})),
            "invalid args `payload` for command `event_fire_and_forget`: missing field `event`");
  EXPECT_EQ(fixture.recorder.count(), 0u);
}

TEST(AnalyticsPlugin, MainWindowShownIsRecorded) {
  AnalyticsApp fixture;
  ASSERT_TRUE(windows_plugin::app_window_show(fixture.app->handle(), windows_plugin::AppWindow{windows_plugin::MainWindow{}}));
  EXPECT_EQ(fixture.recorder.wait_for(1).at(0)["event"], "show_main_window");
}

// Holds every capture until the test adds permits to `gate`.
struct HeldCapture : analytics::CaptureClient {
  async::Semaphore gate{0};
  std::atomic<int> delivered{0};
  async::Task<std::expected<void, std::string>> capture(analytics::ServiceEvent) override {
    (co_await gate.acquire()).forget();
    ++delivered;
    co_return std::expected<void, std::string>{};
  }
};

TEST(AnalyticsPlugin, HoldsThirtyTwoDeliveriesAndDropsTheRest) {
  LogCapture logs;
  auto held = std::make_shared<HeldCapture>();
  AnalyticsApp fixture([held](const analytics::AnalyticsClientConfig&) { return held; });
  auto ext = fixture.ext();
  for (int i = 0; i < 34; ++i) ext.analytics_enqueue({.event = "e" + std::to_string(i), .groups = {}, .props = {}});
  auto& permits = fixture.app->handle().state<ManagedState>().queue_permits;
  EXPECT_EQ(permits.available_permits(), 0u);
  EXPECT_EQ(logs.count(base::log::Level::error, "analytics_event_queue_full"), 1u);
  EXPECT_EQ(logs.count(base::log::Level::warn, "analytics event dropped because the queue is full"), 2u);

  held->gate.add_permits(32);
  EXPECT_TRUE(eventually([&] { return permits.available_permits() == 32; }));
  EXPECT_EQ(held->delivered, 32);
  // Accepted again once deliveries end; the ERROR record stays a one-off.
  ext.analytics_enqueue({.event = "later", .groups = {}, .props = {}});
  EXPECT_EQ(permits.available_permits(), 31u);
  EXPECT_EQ(logs.count(base::log::Level::error, "analytics_event_queue_full"), 1u);
  held->gate.add_permits(1);
}

}  // namespace
}  // namespace analytics_plugin
