// The app's twenty commands as the bridge calls them, with the desktop store in a temporary home, and
// the onboarding reset of that store and the settings.
#include "commands/app_commands.hpp"
#include "commands/crash_reporting.hpp"
#include "ext/desktop_store.hpp"
#include "lib/run_app.hpp"
#include "shell_core_fixture.hpp"

#include <permissions-plugin/plugin.hpp>
#include <settings-plugin/plugin.hpp>
#include <store2-plugin/plugin.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace brevanto {
namespace {

using testing::invoke;
using testing::TempHome;
using testing::TestApp;
using nlohmann::json;

host::Builder commands_builder() {
  host::Builder builder;
  builder.plugin(store2_plugin::store2_plugin_init()).manage(CrashReportingState{}).invoke_handler(app_commands());
  return builder;
}

json resolved(json value) { return {{"type", "resolve"}, {"value", std::move(value)}}; }

json outcome(const json& answer) {
  if (answer["type"] == "resolve") return {{"type", "resolve"}, {"value", answer["value"]}};
  return {{"type", answer["type"]}};
}

TEST(AppCommands, AnswerTheirValuesOnAFreshProfileAndAfterWrites) {
  TempHome home;
  TestApp app(commands_builder());
  const auto table = app_commands();
  auto call = [&](const std::string& command, json args = json::object()) {
    return outcome(invoke(table, app.handle(), command, std::move(args)));
  };

  EXPECT_EQ(call("get_onboarding_needed"), resolved(true));
  EXPECT_EQ(call("get_dismissed_toasts"), resolved(json::array()));
  for (auto getter : {"get_pinned_tabs", "get_recently_opened_sessions", "get_tinybase_values"})
    EXPECT_EQ(call(getter), resolved(nullptr)) << getter;
  EXPECT_FALSE(std::filesystem::exists(home.base() / "store.json")) << "reading creates no file";

  EXPECT_EQ(call("set_onboarding_needed", {{"v", false}}), resolved(nullptr));
  EXPECT_EQ(call("set_dismissed_toasts", {{"v", {"welcome", "sync"}}}), resolved(nullptr));
  EXPECT_EQ(call("set_pinned_tabs", {{"v", "[{\"id\":1}]"}}), resolved(nullptr));
  EXPECT_EQ(call("set_recently_opened_sessions", {{"v", "[\"a\"]"}}), resolved(nullptr));

  EXPECT_EQ(call("get_onboarding_needed"), resolved(false));
  EXPECT_EQ(call("get_dismissed_toasts"), resolved({"welcome", "sync"}));
  EXPECT_EQ(call("get_pinned_tabs"), resolved("[{\"id\":1}]"));
  EXPECT_EQ(call("get_recently_opened_sessions"), resolved("[\"a\"]"));

  EXPECT_EQ(call("show_devtool"), resolved(false));
  EXPECT_EQ(call("is_app_store_build"), resolved(false));
  EXPECT_EQ(call("set_crash_reporting_enabled", {{"enabled", true}}), resolved(nullptr));
  EXPECT_EQ(call("is_crash_reporting_enabled"), resolved(true));
  EXPECT_EQ(call("set_crash_reporting_enabled", {{"enabled", false}}), resolved(nullptr));
  EXPECT_EQ(call("is_crash_reporting_enabled"), resolved(false));
}

TEST(AppCommands, RejectMistypedArgumentsBeforeTheBodyRuns) {
  TempHome home;
  TestApp app(commands_builder());
  const auto table = app_commands();
  const struct {
    const char* command;
    json args;
  } cases[] = {
      {"set_onboarding_needed", {{"v", "true"}}},
      {"set_onboarding_needed", json::object()},
      {"set_dismissed_toasts", {{"v", {"a", 1}}}},
      {"set_pinned_tabs", {{"v", 3}}},
      {"set_crash_reporting_enabled", {{"enabled", 1}}},
      {"install_agent_skill", {{"agent", "vim"}}},
  };
  for (const auto& c : cases) {
    auto answer = invoke(table, app.handle(), c.command, c.args);
    EXPECT_EQ(answer["type"], "reject") << c.command << " " << c.args;
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with("invalid args `")) << answer["error"];
  }
  EXPECT_FALSE(std::filesystem::exists(home.base() / "store.json"));
  EXPECT_FALSE(std::filesystem::exists(home.dir.path() / ".claude"));
}

TEST(AppCommands, LeaveNamesOutsideTheTableToTheFramework) {
  TempHome home;
  TestApp app(commands_builder());
  const auto table = app_commands();
  for (auto name : {"Get_Onboarding_Needed", "plugin:app|get_onboarding_needed", "get_onboarding"})
    EXPECT_EQ(invoke(table, app.handle(), name)["type"], "unhandled") << name;
}

TEST(AppCommands, ShowDevtoolOnlyOnStaging) {
  TempHome home;
  for (auto [identifier, expected] : {std::pair{"ai.theosme.brevanto.stable", false},
                                      {"ai.theosme.brevanto.nightly", false},
                                      {"ai.theosme.brevanto.dev", false},
                                      {"ai.theosme.brevanto.staging", true}}) {
    TestApp app(commands_builder(), testing::test_context(identifier));
    EXPECT_EQ(outcome(invoke(app_commands(), app.handle(), "show_devtool")), resolved(expected)) << identifier;
  }
}

TEST(AppCommands, GetEnvAnswersOnlyNonSecretNames) {
  TempHome home;
  home.env.set("ONBOARDING", "1").set("CORVANE_REZAVOVIV_API_KEY", "secret-key").set("CORVANE_REZAVOVIV_TOKEN", "t");
  home.env.unset("XDG_SESSION_TYPE");
  TestApp app(commands_builder());
  const auto table = app_commands();
  for (auto [key, expected] : {std::pair{"ONBOARDING", "1"},
                               {"CORVANE_REZAVOVIV_API_KEY", ""},
                               {"CORVANE_REZAVOVIV_TOKEN", ""},
                               {"HOME", ""},
                               {"XDG_SESSION_TYPE", ""},
                               {"", ""}})
    EXPECT_EQ(outcome(invoke(table, app.handle(), "get_env", {{"key", key}})), resolved(expected)) << key;
}

TEST(AppCommands, RequestLocalDatabaseResetLeavesOneEmptyMarker) {
  TempHome home;
  TestApp app(commands_builder());
  const auto table = app_commands();
  EXPECT_EQ(outcome(invoke(table, app.handle(), "request_local_database_reset")), resolved(nullptr));
  EXPECT_EQ(outcome(invoke(table, app.handle(), "request_local_database_reset")), resolved(nullptr));
  const auto marker = home.base() / "app.db.reset-requested";
  ASSERT_TRUE(std::filesystem::is_regular_file(marker));
  EXPECT_EQ(std::filesystem::file_size(marker), 0u);
}

TEST(AppCommands, ReportTheInstallersThroughTheirRecords) {
  TempHome home;
  std::filesystem::create_directories(home.dir.path() / ".codex");
  TestApp app(commands_builder());
  const auto table = app_commands();
  auto agents = invoke(table, app.handle(), "list_skill_agents");
  ASSERT_EQ(agents["type"], "resolve") << agents;
  ASSERT_EQ(agents["value"].size(), 4u);
  EXPECT_EQ(agents["value"][1]["agent"], "codex");
  EXPECT_EQ(agents["value"][1]["detected"], true);

  auto installed = invoke(table, app.handle(), "install_agent_skill", {{"agent", "codex"}});
  ASSERT_EQ(installed["type"], "resolve") << installed;
  EXPECT_EQ(installed["value"]["installed"], true);

  auto cli = invoke(table, app.handle(), "check_embedded_cli");
  ASSERT_EQ(cli["type"], "resolve") << cli;
  EXPECT_EQ(cli["value"]["commandName"], "corvane");
}

// The desktop store's file layout: one escaped compact text under "desktop", members in byte order,
// other keys (also ones no operation knows) carried over.
TEST(DesktopStore, KeepsItsScopeAsSortedCompactTextAndPersistsAcrossRuns) {
  TempHome home;
  home.dir.write_file("data/brevanto/store.json",
                      R"({"other": "kept", "desktop": "{\"TinybaseValues\":\"{}\",\"OnboardingLocal\":{\"x\":1}}"})");
  {
    TestApp app(commands_builder());
    ASSERT_TRUE(set_dismissed_toasts(app.handle(), {"t1"}));
    ASSERT_TRUE(set_onboarding_needed(app.handle(), false));
  }
  auto file = json::parse(home.dir.read_file("data/brevanto/store.json"));
  EXPECT_EQ(file["other"], "kept");
  EXPECT_EQ(file["desktop"],
            R"({"DismissedToasts":["t1"],"OnboardingLocal":{"x":1},"OnboardingNeeded2":false,"TinybaseValues":"{}"})");

  TestApp next_run(commands_builder());
  EXPECT_EQ(get_onboarding_needed(next_run.handle()).value(), false);
  EXPECT_EQ(get_tinybase_values(next_run.handle()).value(), std::optional<std::string>("{}"));
}

TEST(DesktopStore, TellsBadValuesApartFromMissingOnes) {
  const struct {
    const char* desktop_member;  // JSON text of the "desktop" member
    bool getter_fails;
    bool onboarding_needed;      // when the getter does not fail
  } cases[] = {
      {R"("{\"OnboardingNeeded2\":null}")", true, false},
      {R"("{\"OnboardingNeeded2\":\"false\"}")", true, false},
      {R"("not json")", true, false},
      {R"({"OnboardingNeeded2": false})", false, true},  // an object, not a text: no keys
      {R"("null")", false, true},
      {R"("[1]")", false, true},
  };
  for (const auto& c : cases) {
    TempHome home;
    home.dir.write_file("data/brevanto/store.json", std::string(R"({"desktop": )") + c.desktop_member + "}");
    TestApp app(commands_builder());
    auto needed = get_onboarding_needed(app.handle());
    EXPECT_EQ(!needed.has_value(), c.getter_fails) << c.desktop_member;
    if (needed) {
      EXPECT_EQ(*needed, c.onboarding_needed) << c.desktop_member;
    }
  }
}

TEST(DesktopStore, FailsWithoutOverwritingAStoreFileThatIsNotAnObject) {
  for (auto content : {"", "[1, 2]", "{broken"}) {
    TempHome home;
    home.dir.write_file("data/brevanto/store.json", content);
    TestApp app(commands_builder());
    EXPECT_FALSE(get_onboarding_needed(app.handle())) << content;
    EXPECT_FALSE(set_onboarding_needed(app.handle(), true)) << content;
    EXPECT_EQ(home.dir.read_file("data/brevanto/store.json"), content);
  }
}

// The onboarding request's fresh start: the settings become an empty object and the store keeps
// nothing but the flag that asks for onboarding.
TEST(OnboardingReset, EmptiesSettingsAndStoreThenAsksForOnboarding) {
  TempHome home;
  home.dir.write_file("data/brevanto/settings.json", R"({"general": {"show_tray_icon": false}})");
  home.dir.write_file("data/brevanto/store.json",
                      R"({"analytics": "{\"Disabled\":true}", "desktop": "{\"OnboardingNeeded2\":false,\"PinnedTabs\":\"[1]\"}"})");
  host::Builder builder = commands_builder();
  builder.plugin(settings_plugin::init_settings_plugin());
  TestApp app(std::move(builder));

  start_onboarding_over(app.handle());

  EXPECT_EQ(home.dir.read_file("data/brevanto/settings.json"), "{}");
  EXPECT_EQ(json::parse(home.dir.read_file("data/brevanto/store.json")), json({{"desktop", R"({"OnboardingNeeded2":true})"}}));
  EXPECT_EQ(get_onboarding_needed(app.handle()).value(), true);
  EXPECT_EQ(get_pinned_tabs(app.handle()).value(), std::nullopt);
}

// The start-over's permission resets, counted by a fake in place of the real reset: the six, in
// order, from one run. Every run holds a copy of the fake, so once no copy is left every run has
// ended and the log is complete.
TEST(OnboardingReset, ResetsTheSixPermissionsOnceInOrder) {
  using permissions_plugin::Permission;
  struct Resets {
    std::mutex mutex;
    std::vector<Permission> done;
  };
  TempHome home;
  host::Builder builder = commands_builder();
  builder.plugin(settings_plugin::init_settings_plugin()).plugin(permissions_plugin::init_permissions_plugin());
  TestApp app(std::move(builder));
  auto resets = std::make_shared<Resets>();

  start_onboarding_over(app.handle(), [resets](Permission permission) -> async::Task<void> {
    const std::lock_guard lock(resets->mutex);
    resets->done.push_back(permission);
    co_return;
  });

  const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
  while (resets.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(resets.use_count(), 1) << "a reset run is still going";
  const std::lock_guard lock(resets->mutex);
  EXPECT_EQ(resets->done, (std::vector<Permission>{Permission::microphone, Permission::system_audio, Permission::screen_recording,
                                                   Permission::accessibility, Permission::calendar, Permission::reminders}));
}

}  // namespace
}  // namespace brevanto
