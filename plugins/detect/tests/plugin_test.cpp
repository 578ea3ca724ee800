// The plugin's command surface and its wiring to the detector.
#include "fixture.hpp"

#include <notification-plugin/plugin.hpp>
#include <settings-plugin/startup_snapshot.hpp>
#include <test-support/temp_dir.hpp>

namespace detect_plugin {
namespace {

using testing::DetectApp;
using testing::json;

json rejected(const std::string& error) { return {{"type", "reject"}, {"error", error}}; }

TEST(DetectCommands, ArgumentsAreReadStrictly) {
  DetectApp t;
  for (const json& bad : {json(-1), json(1.5), json("15"), json(nullptr)})
    EXPECT_EQ(t.call("set_mic_active_threshold", {{"secs", bad}})["type"], "reject") << bad;
  EXPECT_EQ(t.call("set_mic_active_threshold", {{"secs", 18446744073709551615ull}}), testing::kNull);
  EXPECT_EQ(t.locked([](Processor& p) { return p.mic_active_threshold_secs; }), 18446744073709551615ull);
  const auto missing = t.call("set_mic_active_threshold", json::object());
  EXPECT_TRUE(missing["error"].get<std::string>().starts_with("invalid args `secs` for command `set_mic_active_threshold`: "))
      << missing;
  EXPECT_EQ(t.call("set_respect_do_not_disturb", {{"enabled", "yes"}})["type"], "reject");
  EXPECT_EQ(t.call("set_respect_do_not_disturb", {{"enabled", true}}), testing::kNull);
  EXPECT_TRUE(t.locked([](Processor& p) { return p.respect_do_not_disturb; }));
  EXPECT_EQ(t.call("set_ignored_bundle_ids", {{"bundleIds", {"a"}}}), testing::kNull);
  EXPECT_EQ(t.call("set_ignored_bundle_ids", {{"bundleIds", {"b", 1}}})["type"], "reject");
  EXPECT_EQ(t.locked([](Processor& p) { return p.ignored_bundle_ids; }), std::set<std::string>{"a"});
  EXPECT_EQ(t.call("no_such_command"), json({{"type", "unhandled"}}));
  EXPECT_EQ(t.call("get_installed_application_icons", {{"appIds", {"x"}}}), json({{"type", "resolve"}, {"value", json::array()}}));
  EXPECT_EQ(t.call("list_default_ignored_bundle_ids")["value"].size(), 38u);
}

TEST(DetectCommands, MicUsersWithoutOwnAppsAndTheQueryError) {
  std::atomic<bool> fail{false};
  DetectApp t({.mic_query = [&]() -> detect::MicQueryResult {
    if (fail) return std::unexpected(detect::MicUsageError{detect::MicUsageError::Kind::AudioProcessQuery, "Connection refused"});
    return std::vector<InstalledApp>{{"brevanto", "Brevanto"}, {"zoom", "zoom"}};
  }});
  EXPECT_EQ(t.call("list_mic_using_applications")["value"], json::parse(R"([{"id":"zoom","name":"zoom"}])"));
  fail = true;
  EXPECT_EQ(t.call("list_mic_using_applications"), rejected("failed to get audio processes: Connection refused"));
}

TEST(DetectCommands, InstalledApplicationsAndLanguagesFromTheEnvironment) {
  test_support::TempDir dir;
  dir.write_file("home/applications/zoom.desktop", "[Desktop Entry]\nType=Application\nName=Zoom\n");
  dir.write_file("share/applications/teams.desktop", "[Desktop Entry]\nType=Application\nName=Teams\n");
  std::map<std::string, std::string> vars = {{"XDG_DATA_HOME", (dir.path() / "home").string()},
                                             {"XDG_DATA_DIRS", (dir.path() / "share").string()},
                                             {"LANGUAGE", "pt_BR:qps-ploc"},
                                             {"LANG", "de_DE.UTF-8"}};
  DetectApp t({.env = [&](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }});
  EXPECT_EQ(t.call("list_installed_applications")["value"],
            json::parse(R"([{"id":"linux:system:teams.desktop","name":"Teams"},{"id":"linux:user:zoom.desktop","name":"Zoom"}])"));
  EXPECT_EQ(t.call("get_preferred_languages")["value"], json::parse(R"(["pt-BR"])"));
  EXPECT_EQ(t.call("get_current_locale_identifier")["value"], "pt_BR");
  vars.erase("LANGUAGE");
  vars["LANG"] = "C.UTF-8";
  EXPECT_EQ(t.call("get_preferred_languages")["value"], json::array());
  EXPECT_EQ(t.call("get_current_locale_identifier")["value"], "");
}

// The detector the plugin starts reports through the tracker: threshold 0 announces at once. Its second
// pass waits until the test has set the threshold.
TEST(DetectPlugin, DetectorReportsReachTheMainWindow) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    int pass = 0;
  };
  auto gate = std::make_shared<Gate>();
  DetectApp t({.detector_query = [gate] {
                 return detect::MicQuery([gate]() -> detect::MicQueryResult {
                   std::unique_lock lock(gate->mutex);
                   if (++gate->pass == 1) return std::vector<InstalledApp>{};
                   gate->opened.wait(lock, [&] { return gate->open; });
                   return std::vector<InstalledApp>{{"zoom", "zoom"}};
                 });
               },
               .detector_interval = std::chrono::milliseconds(1)});
  EXPECT_EQ(t.call("set_mic_active_threshold", {{"secs", 0}}), testing::kNull);
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->opened.notify_all();
  ASSERT_TRUE(t.heard->wait_for_events(1));
  const auto event = t.heard->events()[0];
  EXPECT_EQ(event["type"], "micDetected");
  EXPECT_EQ(event["apps"], json::parse(R"([{"id":"zoom","name":"zoom"}])"));
  EXPECT_EQ(event["duration_secs"], 0);
}

TEST(DetectPlugin, TheSwitchIsTheSettingsFile) {
  test_support::TempDir base;
  base.write_file("settings.json", R"({"notification":{"detect":false}})");
  host::Plugin plugin = detect_plugin_init({.detector_query = [] { return detect::MicQuery([] { return detect::MicQueryResult{}; }); },
                                           .detector_interval = std::chrono::hours(1)});
  host::testing::HeadlessApp app{[&](host::Builder& builder) { builder.plugin(plugin); }};
  app.handle().manage(settings_plugin::StartupSnapshot{base.path()});
  auto& state = app.handle().state<ProcessorHandle>();
  route_detector_event(app.handle(), state, notification_plugin::notification_detect_enabled,
                       {detect::MicUsageEvent::Kind::MicStarted, {{"zoom", "zoom"}}});
  {
    std::lock_guard lock(*state.mutex);
    EXPECT_FALSE(state.processor->tracker.has_pending_timer("zoom"));
  }
  base.write_file("settings.json", R"({"notification":{"detect":"false"}})");
  route_detector_event(app.handle(), state, notification_plugin::notification_detect_enabled,
                       {detect::MicUsageEvent::Kind::MicStarted, {{"zoom", "zoom"}}});
  {
    std::lock_guard lock(*state.mutex);
    EXPECT_TRUE(state.processor->tracker.has_pending_timer("zoom"));
  }
  app.handle().state<DetectorState>().detector->stop();
}

}  // namespace
}  // namespace detect_plugin

namespace detect_plugin {
namespace {

TEST(DetectCommands, ChatCommandsAskTheMicUsersFirst) {
  std::atomic<bool> fail{false};
  DetectApp t({.mic_query = [&]() -> detect::MicQueryResult {
    if (fail) return std::unexpected(detect::MicUsageError{detect::MicUsageError::Kind::AudioProcessQuery, "down"});
    return std::vector<InstalledApp>{};
  }});
  const auto missing = t.call("send_meeting_chat_message", {{"micActiveBundleIds", json::array()}});
  EXPECT_TRUE(missing["error"].get<std::string>().starts_with("invalid args `message` for command `send_meeting_chat_message`"))
      << missing;
  EXPECT_EQ(t.call("send_meeting_chat_message", {{"message", ""}, {"micActiveBundleIds", {1}}})["type"], "reject");
  EXPECT_EQ(t.call("send_meeting_chat_message", {{"message", ""}, {"micActiveBundleIds", json::array()}})["value"],
            json::parse(R"({"sent":false,"app":null,"platform":"unknown","surface":"unknown","inputLabel":null,)"
                        R"("sendAction":null,"warnings":["meeting chat AX send is only available on macOS and Linux"]})"));
  EXPECT_EQ(t.call("capture_meeting_chat_messages")["value"]["warnings"],
            json::parse(R"(["meeting chat capture requires exactly one active supported meeting app; received 0"])"));
  EXPECT_EQ(t.call("inspect_meeting_accessibility")["value"], json::array());
  fail = true;
  EXPECT_EQ(t.call("send_meeting_chat_message", {{"message", "hi"}, {"micActiveBundleIds", {"zoom"}}}),
            rejected("failed to get audio processes: down"));
  EXPECT_EQ(t.call("capture_meeting_chat_messages"), rejected("failed to get audio processes: down"));
}

}  // namespace
}  // namespace detect_plugin
