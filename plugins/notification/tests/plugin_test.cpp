// The plugin in an application on the headless backend with a fake popup: the commands, the
// back-end seam, the user's actions as "notification-event" with their sources, the main window
// brought up for confirm, accept and options, the focus hook, the detect preference, and the
// "notification_shown" usage event.
#include "notification-plugin/plugin.hpp"

#include <analytics-plugin/plugin.hpp>
#include <store2-plugin/plugin.hpp>

#include <base/log.hpp>
#include <host/testing/headless_app.hpp>
#include <notification-interface/show.hpp>
#include <settings-plugin/startup_snapshot.hpp>
#include <test-support/temp_home.hpp>
#include <windows-plugin/app_window.hpp>
#include <windows-plugin/plugin.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <set>
#include <thread>

namespace notification_plugin {
namespace {

using Json = nlohmann::json;
namespace ni = notification_interface;
using notification_popup::PopupAction;

struct FakePopup : notification::NotificationPopup {
  std::mutex mutex;
  std::vector<ni::Notification> shown;
  int close_alls = 0;
  void popup_show(const ni::Notification& n) override {
    std::lock_guard lock(mutex);
    shown.push_back(n);
  }
  void popup_close_all() override {
    std::lock_guard lock(mutex);
    ++close_alls;
  }
};

struct NotificationApp {
  test_support::TempHome home;
  std::shared_ptr<FakePopup> popup = std::make_shared<FakePopup>();
  std::shared_ptr<notification_popup::PopupHandlers> handlers;
  host::Plugin plugin = notification_plugin_init({.make_popup = [this](auto h) {
    handlers = h;
    return popup;
  }});
  std::mutex events_mutex;
  std::vector<Json> events;
  host::testing::HeadlessApp app{[this](host::Builder& builder) {
    builder.plugin(windows_plugin::windows_plugin_init()).plugin(plugin);
  }};

  NotificationApp() {
    handle().listen(kNotificationEvent.name, [this](const std::string& payload) {
      std::lock_guard lock(events_mutex);
      events.push_back(Json::parse(payload));
    });
  }
  host::AppHandle handle() const { return app.handle(); }
  Json call(const std::string& command, Json args) { return app.call(plugin, command, std::move(args)); }
  Json last_event() {
    std::lock_guard lock(events_mutex);
    return events.empty() ? Json() : events.back();
  }
  bool main_window_shown() {
    return windows_plugin::app_window_exists(handle(), windows_plugin::AppWindow{windows_plugin::MainWindow{}});
  }
};

const Json kNull = {{"type", "resolve"}, {"value", nullptr}};

TEST(NotificationPluginTest, CommandsAndTheSeamShowThroughTheManager) {
  NotificationApp t;
  auto log = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(log);
  EXPECT_EQ(t.call("show_notification", {{"v", {{"title", "Standup"}, {"message", "in 5 minutes"}}}}), kNull);
  base::log::set_subscriber(previous);
  // The record's texts stay out of the log: the "show" event names the key and the source type only.
  for (const auto& event : log->events()) {
    if (event.name != "show") continue;
    ASSERT_EQ(event.fields.size(), 2u);
    EXPECT_EQ(event.fields[1].name, "source_type");
    EXPECT_EQ(base::log::format_value(event.fields[1].value), "unknown");
    EXPECT_EQ(base::log::format_line(event).find("Standup"), std::string::npos);
  }
  EXPECT_TRUE(log->contains("show"));
  const Json keyed = {{"key", "k"}, {"title", "T"}, {"message", "M"}, {"source", {{"type", "calendar_event"}, {"event_id", "e1"}}}};
  EXPECT_EQ(t.call("show_notification", {{"v", keyed}}), kNull);
  EXPECT_EQ(t.call("show_notification", {{"v", keyed}}), kNull);  // a repeat resolves too, not shown
  auto refused = t.call("show_notification", Json::object());
  EXPECT_EQ(refused["type"], "reject");
  EXPECT_NE(refused.dump().find("`v`"), std::string::npos) << refused.dump();
  ASSERT_TRUE(t.handle().state<ni::NotificationShow>().show(ni::NotificationBuilder("Backlog", "3 recordings").build()));
  {
    std::lock_guard lock(t.popup->mutex);
    ASSERT_EQ(t.popup->shown.size(), 3u);
    EXPECT_EQ(t.popup->shown[1].icon,
              (ni::NotificationIcon{ni::icon::Overlay{ni::asset::AppIcon{}, ni::asset::Calendar{}}}));
    EXPECT_EQ(t.popup->shown[2].title, "Backlog");
  }
  EXPECT_EQ(t.call("clear_notifications", Json::object()), kNull);
  std::lock_guard lock(t.popup->mutex);
  EXPECT_EQ(t.popup->close_alls, 1);
}

TEST(NotificationPluginTest, ActionsComeBackWithTheirSourceOnce) {
  NotificationApp t;
  ASSERT_EQ(t.call("show_notification",
                   {{"v", {{"key", "k"}, {"title", "T"}, {"message", "M"},
                           {"source", {{"type", "calendar_event"}, {"event_id", "e1"}}}}}}),
            kNull);
  ASSERT_EQ(t.call("show_notification",
                   {{"v", {{"key", "s"}, {"title", "T"}, {"message", "M"}, {"source", {{"type", "session"}, {"session_id", "s1"}}}}}}),
            kNull);
  EXPECT_FALSE(t.main_window_shown());
  t.handlers->fire(PopupAction::dismiss, "Retro");  // a keyless notification goes by its title
  EXPECT_EQ(t.last_event(), Json::parse(R"({"type":"notification_dismiss","key":"Retro","source":null})"));
  EXPECT_FALSE(t.main_window_shown());
  t.handlers->fire(PopupAction::accept, "k");
  EXPECT_EQ(t.last_event(),
            Json::parse(R"({"type":"notification_accept","key":"k","source":{"type":"calendar_event","event_id":"e1"}})"));
  EXPECT_TRUE(t.main_window_shown());
  t.handlers->fire(PopupAction::timeout, "k");  // its context was taken
  EXPECT_EQ(t.last_event(), Json::parse(R"({"type":"notification_timeout","key":"k","source":null})"));
  t.handlers->fire_option_selected("s", 1);
  EXPECT_EQ(t.last_event(), Json::parse(R"({"type":"notification_option_selected","key":"s",
      "source":{"type":"session","session_id":"s1"},"selected_index":1})"));
  t.handlers->fire(PopupAction::footer_action, "x");
  t.handlers->fire(PopupAction::confirm, "y");
  std::lock_guard lock(t.events_mutex);
  ASSERT_EQ(t.events.size(), 6u);
  EXPECT_EQ(t.events[4]["type"], "notification_footer_action");
  EXPECT_EQ(t.events[5]["type"], "notification_confirm");
}

TEST(NotificationPluginTest, FocusingTheMainWindowClearsAndDetectReadsTheSettings) {
  NotificationApp t;
  const auto focus = [&](std::string label, bool focused) {
    host::WindowEvent event(std::move(label), host::WindowEvent::Focused{focused});
    t.plugin.on_window_event(t.handle(), event);
  };
  focus("main", false);
  focus("note-1", true);
  focus("main", true);
  {
    std::lock_guard lock(t.popup->mutex);
    EXPECT_EQ(t.popup->close_alls, 1);
  }

  EXPECT_TRUE(notification_detect_enabled(t.handle()));  // no settings at all
  const auto base = t.home.base();
  std::filesystem::create_directories(base);
  t.handle().manage(settings_plugin::StartupSnapshot{base});
  const std::vector<std::pair<std::string, bool>> documents = {
      {"not json", true}, {R"({"general":{}})", true}, {R"({"notification":{"detect":"no"}})", true},
      {R"({"notification":[]})", true}, {R"({"notification":{"detect":false}})", false},
      {R"({"notification":{"detect":true}})", true}};
  for (const auto& [text, expected] : documents) {
    std::ofstream(base / "settings.json") << text;
    EXPECT_EQ(notification_detect_enabled(t.handle()), expected) << text;
  }
}

}  // namespace
}  // namespace notification_plugin

namespace notification_plugin {
namespace {

// Keeps the properties of every usage event that reaches the analytics client.
struct RecordingCapture : analytics::CaptureClient {
  std::mutex mutex;
  std::vector<analytics::ServiceEvent> events;
  async::Task<std::expected<void, std::string>> capture(analytics::ServiceEvent event) override {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    co_return std::expected<void, std::string>{};
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return events.size();
  }
};

TEST(NotificationPluginTest, ShownNotificationsAreRecordedAsUsageEvents) {
  test_support::TempHome home;
  auto capture = std::make_shared<RecordingCapture>();
  auto popup = std::make_shared<FakePopup>();
  auto plugin = notification_plugin_init({.make_popup = [popup](auto) { return popup; }});
  host::testing::HeadlessApp app([&](host::Builder& builder) {
    builder.plugin(analytics_plugin::analytics_plugin_init(
                       {.client = analytics::AnalyticsClientConfig{},
                        .capture_client = [capture](const analytics::AnalyticsClientConfig&) { return capture; },
                        .fingerprint = [] { return std::string("f"); },
                        .wall_clock = {}}))
        .plugin(store2_plugin::store2_plugin_init())
        .plugin(windows_plugin::windows_plugin_init())
        .plugin(plugin);
  });
  const Json session = {{"type", "session"}, {"session_id", "s1"}};
  const Json shown[] = {
      {{"title", "T"}, {"message", "M"}},
      {{"title", "T"}, {"message", "M"}, {"timeout", {{"secs", 10}, {"nanos", 0}}}, {"options", Json::array()}, {"source", session}},
      {{"title", "T"}, {"message", "M"}, {"options", {"Join"}}, {"key", "k"}},
      {{"title", "T"}, {"message", "M"}, {"options", {"Join"}}, {"key", "k"}},  // a repeat: recorded, not shown
  };
  for (const auto& v : shown) ASSERT_EQ(app.call(plugin, "show_notification", {{"v", v}}), kNull);
  ASSERT_EQ(app.call(plugin, "show_notification", Json::object())["type"], "reject");
  for (int i = 0; i < 2500 && capture->size() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));

  std::lock_guard lock(capture->mutex);
  ASSERT_EQ(capture->events.size(), 4u);
  std::multiset<std::string> recorded;
  for (const auto& event : capture->events) {
    EXPECT_EQ(event.event, "notification_shown");
    recorded.insert(Json{{"source_type", event.properties.at("source_type")},
                         {"is_persistent", event.properties.at("is_persistent")},
                         {"has_options", event.properties.at("has_options")}}
                        .dump());
  }
  EXPECT_EQ(recorded, (std::multiset<std::string>{
                          R"({"has_options":false,"is_persistent":true,"source_type":"unknown"})",
                          R"({"has_options":false,"is_persistent":false,"source_type":"session"})",
                          R"({"has_options":true,"is_persistent":true,"source_type":"unknown"})",
                          R"({"has_options":true,"is_persistent":true,"source_type":"unknown"})"}));
  std::lock_guard shown_lock(popup->mutex);
  EXPECT_EQ(popup->shown.size(), 3u);
}

}  // namespace
}  // namespace notification_plugin
