#pragma once
// For the plugins' tests: an application built from given plugins on its own runtime and the
// headless backend, with temporary HOME and XDG directories, and a call helper that answers like
// the bridge ({"type": "resolve", "value": ...} or {"type": "reject", "error": ...}).
#include <async/runtime.hpp>
#include <host/app.hpp>
#include <host/call.hpp>
#include <host/headless.hpp>
#include <host/page.hpp>
#include <host/testing/recording_page.hpp>
#include <test-support/scoped_env.hpp>
#include <test-support/temp_dir.hpp>
#include <test-support/temp_home.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace plugin_testing {

using test_support::TempHome;

struct PluginTestApp {
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
  std::optional<host::App> app;

  explicit PluginTestApp(std::vector<host::Plugin> plugins, std::string identifier = "ai.theosme.brevanto.stable") {
    host::Builder builder;
    for (auto& plugin : plugins) builder.plugin(std::move(plugin));
    host::Context context;
    context.config = {"Brevanto", std::move(identifier), "1.2.3-beta.1"};
    host::HeadlessOptions options;
    options.announce = [](const std::string&) {};
    builder.executor(runtime.executor())
        .backend(host::make_headless_backend(context.assets, options));
    auto built = builder.build(std::move(context));
    if (!built) throw std::runtime_error(built.error().to_string());
    app.emplace(std::move(*built));
  }
  ~PluginTestApp() {
    app.reset();
    runtime.shutdown();
  }
  host::AppHandle handle() const { return app->handle(); }

  // Calls "plugin:<plugin>|<command>" as the bridge would and waits for the answer;
  // {"type": "unhandled"} when the plugin does not know the command.
  nlohmann::json call(const host::Plugin& plugin, const std::string& command,
                      nlohmann::json args = nlohmann::json::object());
};

// As PluginTestApp::call, on any application whose executor runs on other threads than the caller's;
// from `from` when given (a page that lives on), else from a page of window "main" made for the call.
inline nlohmann::json call_plugin(host::AppHandle app, const host::Plugin& plugin, const std::string& command,
                                  nlohmann::json args = nlohmann::json::object(),
                                  std::shared_ptr<host::testing::RecordingPage> from = nullptr) {
  static std::atomic<std::uint64_t> next_id{1};
  const auto id = next_id++;
  auto page = from ? from : std::make_shared<host::testing::RecordingPage>("main");
  const auto addressed = "plugin:" + plugin.name + "|" + command;
  {
    host::Call call{addressed, command, std::move(args), app, page, host::Responder(page, id, addressed)};
    if (!plugin.commands.dispatch(std::move(call))) return {{"type", "unhandled"}};
  }
  auto answer = page->answer(id);
  answer.erase("id");
  return answer;
}

inline nlohmann::json PluginTestApp::call(const host::Plugin& plugin, const std::string& command, nlohmann::json args) {
  return call_plugin(handle(), plugin, command, std::move(args));
}

inline nlohmann::json resolved(nlohmann::json value) { return {{"type", "resolve"}, {"value", std::move(value)}}; }
inline nlohmann::json rejected(std::string error) { return {{"type", "reject"}, {"error", std::move(error)}}; }

}  // namespace plugin_testing
