// The set-up hook on a running headless application with a fake tray, shortcut facility and search
// feeding.
#include "lib/setup_hook.hpp"
#include "shell_core_fixture.hpp"

#include <host/global_shortcut.hpp>
#include <host/stock.hpp>
#include <settings-plugin/startup_snapshot.hpp>
#include <shortcut-plugin/plugin.hpp>
#include <windows-plugin/show_app_in_dock.hpp>

#include <gtest/gtest.h>

#include <future>

namespace brevanto {
namespace {

using testing::CapturedLog;
using testing::TestApp;

struct Recorded {
  std::mutex mutex;
  std::vector<std::string> calls;
  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

struct HookRun {
  std::optional<std::string> settings;  // settings.json; none: no file
  bool deep_links_fail = false;
  bool window_manager = true;
  std::optional<TrayMenuResult> tray_result = TrayMenuResult{};  // none: the result is never handed back
};

struct HookOutcome {
  std::vector<std::string> calls;
  std::vector<std::string> warnings;
  std::optional<bool> show_in_dock;  // none: no window manager
};

// Builds an app with the hook, runs its loop until the hook has run and a menu click went through,
// then exits.
HookOutcome run_hook(const HookRun& run) {
  test_support::TempDir dir;
  if (run.settings) dir.write_file("settings.json", *run.settings);
  if (run.deep_links_fail) dir.write_file("not-a-dir", "");
  CapturedLog captured;
  Recorded recorded;
  async::Runtime runtime{async::Runtime::Options{.threads = 1}};
  auto db = runtime.block_on([]() -> async::Task<db_core::Db> { co_return db_core::Db::open_lazy({}, {}); }());

  SetupInputs inputs;
  inputs.db = db;
  inputs.setup_global_shortcuts = [&](host::AppHandle) { recorded.add("shortcuts"); };
  inputs.tray = TrayHooks{
      .create_tray_menu =
          [&](host::AppHandle, std::promise<TrayMenuResult> slot) {
            recorded.add("tray");
            if (run.tray_result) slot.set_value(*run.tray_result);
          },
      .handle_tray_menu_event = [&](host::AppHandle, const host::MenuEvent& event) { recorded.add("menu " + event.id); },
  };
  std::promise<void> fed;
  inputs.start_search_index_feeding = [&](host::AppHandle, db_core::Db) -> async::Task<void> {
    recorded.add("search");
    fed.set_value();
    co_return;
  };

  host::Builder builder;
  builder.plugin(host::stock::deep_link_plugin(
      {.schemes = {"corvane"},
       .applications_dir = run.deep_links_fail ? dir.path() / "not-a-dir" / "applications" : dir.path() / "applications",
       .mimeapps_file = dir.path() / "mimeapps.list",
       .executable = "/usr/bin/brevanto"}));
  builder.manage(settings_plugin::StartupSnapshot{.base = dir.path()});
  if (run.window_manager) builder.manage(windows_plugin::ShowAppInDock{});
  builder.setup(make_setup_hook(std::move(inputs)));
  TestApp t(std::move(builder));
  auto code = std::async(std::launch::async, [&] { return t.app->run(); });
  EXPECT_EQ(fed.get_future().wait_for(testing::kPatience), std::future_status::ready);
  t.handle().deliver_menu_event({"quit"});
  t.handle().exit(0);
  EXPECT_EQ(code.get(), 0);

  HookOutcome outcome{.calls = recorded.all()};
  for (const auto& event : captured.log->events())
    if (event.level == base::log::Level::warn) outcome.warnings.push_back(event.name);
  if (auto dock = t.handle().try_state<windows_plugin::ShowAppInDock>()) outcome.show_in_dock = dock->value.load();
  return outcome;
}

TEST(SetupHook, StartsEachServiceInOrderAndGoesOnPastFailures) {
  using Calls = std::vector<std::string>;
  using Warnings = std::vector<std::string>;
  const struct {
    const char* name;
    HookRun run;
    Calls calls;
    Warnings warnings;
    std::optional<bool> show_in_dock;
  } cases[] = {
      {"first start, no settings", {}, {"shortcuts", "tray", "search", "menu quit"}, {}, true},
      {"tray hidden, dock off",
       {.settings = R"({"general": {"show_tray_icon": false, "show_app_in_dock": false}})"},
       {"shortcuts", "search", "menu quit"}, {}, false},
      {"settings not JSON", {.settings = "{"}, {"shortcuts", "tray", "search", "menu quit"}, {}, true},
      {"no window manager", {.window_manager = false}, {"shortcuts", "tray", "search", "menu quit"}, {}, std::nullopt},
      {"scheme registration fails",
       {.deep_links_fail = true},
       {"shortcuts", "tray", "search", "menu quit"},
       {"failed to register deep link handlers"}, true},
      {"tray creation fails",
       {.tray_result = std::unexpected(host::Error("no status notifier"))},
       {"shortcuts", "tray", "search", "menu quit"},
       {"failed to create tray menu during startup"}, true},
      {"tray result never handed back",
       {.tray_result = std::nullopt},
       {"shortcuts", "tray", "search", "menu quit"},
       {"failed to create tray menu during startup"}, true},
  };
  for (const auto& c : cases) {
    auto outcome = run_hook(c.run);
    EXPECT_EQ(outcome.calls, c.calls) << c.name;
    EXPECT_EQ(outcome.warnings, c.warnings) << c.name;
    EXPECT_EQ(outcome.show_in_dock, c.show_in_dock) << c.name;
  }
}

TEST(GlobalShortcuts, WithoutAnX11DisplayTheAppGoesOnWithAWarning) {
  struct Case {
    std::optional<std::string> display, wayland;
    std::string error;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "no X11 display for global shortcuts"},
      {":0", "wayland-0", "global shortcuts are not available in a Wayland session"},
  };
  for (const auto& c : cases) {
    test_support::ScopedEnv env;
    env.unset("DISPLAY").unset("WAYLAND_DISPLAY");
    if (c.display) env.set("DISPLAY", *c.display);
    if (c.wayland) env.set("WAYLAND_DISPLAY", *c.wayland);
    CapturedLog captured;
    TestApp t{host::Builder{}};
    shortcut_plugin::setup_global_shortcuts(t.handle());
    const auto events = captured.log->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "Global shortcuts are unavailable");
    EXPECT_EQ(std::get<std::string>(events[0].fields.at(1).value), c.error);
    EXPECT_EQ(t.handle().try_state<host::stock::GlobalShortcuts>(), nullptr);
  }
}

}  // namespace
}  // namespace brevanto
