#pragma once
// The tray plugin in an application on the headless backend (its virtual tray), with the store and
// the window manager, its loop on a thread of its own, and a call helper that answers as the bridge.
#include "tray-plugin/tray.hpp"

#include <host/testing/headless_app.hpp>
#include <host/testing/virtual_desktop.hpp>
#include <store2-plugin/plugin.hpp>
#include <test-support/temp_home.hpp>
#include <windows-plugin/plugin.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <thread>

namespace tray_plugin::testing {

using nlohmann::json;

// A command's answer of null.
inline const json kNull = {{"type", "resolve"}, {"value", nullptr}};

struct TrayApp {
  test_support::TempHome home;
  host::Plugin tray;
  host::testing::HeadlessApp app;

  explicit TrayApp(std::string identifier = "ai.theosme.brevanto.stable", host::Plugin plugin = tray_plugin_init(false))
      : tray(std::move(plugin)),
        app([this](host::Builder& builder) {
          builder.plugin(store2_plugin::store2_plugin_init()).plugin(windows_plugin::windows_plugin_init()).plugin(tray);
        }, {.identifier = std::move(identifier), .version = "1.4.0"}) {}
  host::AppHandle handle() const { return app.handle(); }
  TrayState& state() const { return handle().state<TrayState>(); }
  host::VirtualDesktop& desktop() const { return *host::virtual_desktop(handle().backend()); }
  std::optional<host::VirtualDesktop::TrayState> icon() const { return desktop().tray(kTrayId); }

  json call(const std::string& command, json args) { return app.call(tray, command, std::move(args)); }

  template <class F>
  auto on_main(F job) {
    std::promise<decltype(job())> done;
    (void)handle().run_on_main_thread([&] { done.set_value(job()); });
    return done.get_future().get();
  }
};


}  // namespace tray_plugin::testing
