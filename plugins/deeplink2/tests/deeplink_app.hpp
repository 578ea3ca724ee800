#pragma once
// The plugin in an application on the headless backend, after the deep-link component with the
// launch arguments a test gives: commands called as a page would, the plugin's events and its log
// events recorded.
#include "deeplink2-plugin/events.hpp"
#include "deeplink2-plugin/plugin.hpp"

#include <base/log.hpp>
#include <host/stock.hpp>
#include <host/testing/headless_app.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <mutex>
#include <optional>

namespace deeplink2_plugin::testing {

using Json = nlohmann::json;

struct DeepLinkApp {
  test_support::TempDir dir;
  std::shared_ptr<base::log::CapturingSubscriber> log = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous_log = base::log::set_subscriber(log);
  host::Plugin plugin = deeplink2_plugin_init();
  std::mutex events_mutex;
  std::vector<std::pair<std::string, Json>> events;
  std::optional<host::testing::HeadlessApp> app;

  explicit DeepLinkApp(std::vector<std::string> launch_args = {"brevanto"}) {
    app.emplace([&](host::Builder& builder) {
      builder.plugin(host::stock::deep_link_plugin({.schemes = {"corvane"},
                                                    .applications_dir = dir.path() / "applications",
                                                    .mimeapps_file = dir.path() / "mimeapps.list",
                                                    .executable = "/usr/bin/brevanto",
                                                    .launch_args = std::move(launch_args)}))
          .plugin(plugin);
    });
    for (const auto* name : {kDeepLinkEvent.name.c_str(), kShareOpenPendingEvent.name.c_str()})
      handle().listen(name, [this, name = std::string(name)](const std::string& payload) {
        std::lock_guard lock(events_mutex);
        events.emplace_back(name, Json::parse(payload));
      });
  }
  ~DeepLinkApp() {
    app.reset();
    base::log::set_subscriber(previous_log);
  }
  host::AppHandle handle() const { return app->handle(); }
  Json call(const std::string& command, Json args = Json::object()) { return app->call(plugin, command, std::move(args)); }
  std::vector<std::pair<std::string, Json>> sent() {
    std::lock_guard lock(events_mutex);
    return events;
  }
  // The plugin's log events, "name level field=value ...", in order.
  std::vector<std::string> logged() const {
    std::vector<std::string> lines;
    for (const auto& event : log->events()) {
      if (event.target != "deeplink2") continue;
      std::string level(base::log::level_name(event.level));
      for (auto& c : level) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string line = event.name + " " + level;
      for (const auto& field : event.fields) line += " " + field.name + "=" + base::log::format_value(field.value);
      lines.push_back(std::move(line));
    }
    return lines;
  }
};

inline Json resolved(Json value) { return {{"type", "resolve"}, {"value", std::move(value)}}; }

}  // namespace deeplink2_plugin::testing
