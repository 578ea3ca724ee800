#pragma once
// The windows plugin in a running application: the headless backend with a virtual monitor set, its
// event loop on its own thread (the main thread), and bridge clients over a real WebSocket that keep
// the answers and the events they receive.
#include "windows-plugin/plugin.hpp"

#include <async/runtime.hpp>
#include <host/app.hpp>
#include <host/headless.hpp>
#include <host/window_backend.hpp>

#include <host/testing/bridge_client.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace windows_plugin::testing {

using nlohmann::json;
using host::testing::BridgeClient;

// A client whose page is registered once it is made: one round trip makes sure events reach it.
struct PageClient : BridgeClient {
  PageClient(std::uint16_t port, const std::string& token, const std::string& label) : BridgeClient(port, token, label) {
    (void)call("plugin:windows|window_is_occluded", {{"window", {{"type", "main"}}}});
  }
};

inline json resolved(const json& answer) {
  EXPECT_EQ(answer["type"], "resolve") << answer.dump();
  return answer.value("value", json());
}

inline std::string rejected(const json& answer) {
  EXPECT_EQ(answer["type"], "reject") << answer.dump();
  return answer.value("error", json("")).get<std::string>();
}

// One 1920x1080 monitor at scale 1 with a 40 px panel at the bottom, and a second one at scale 2 to
// its right.
inline std::vector<host::Monitor> two_monitors() {
  return {host::Monitor{"left", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0},
          host::Monitor{"right", {1920, 0}, {2560, 1440}, {1920, 0}, {2560, 1440}, 2.0}};
}

struct WindowsApp {
  async::Runtime runtime{async::Runtime::Options{.threads = 2}};
  std::optional<host::App> app;
  std::future<int> loop;

  explicit WindowsApp(std::vector<host::Monitor> monitors = two_monitors(), host::Context context = {},
                      bool with_plugin = true) {
    host::HeadlessOptions options;
    options.token = "test-token";
    options.announce = [](const std::string&) {};
    options.monitors = std::move(monitors);
    options.cursor = {2200, 300};
    host::Builder builder;
    builder.executor(runtime.executor()).backend(host::make_headless_backend(nullptr, options));
    if (with_plugin) builder.plugin(windows_plugin_init()).on_window_event(on_app_window_event);
    auto built = builder.build(std::move(context));
    if (!built) throw std::runtime_error(built.error().to_string());
    app.emplace(std::move(*built));
    loop = std::async(std::launch::async, [this] { return app->run(); });
    // Until the loop runs, the thread that made the backend counts as its main thread.
    while (handle().backend().on_main_thread()) std::this_thread::yield();
  }

  ~WindowsApp() {
    handle().exit(0);
    loop.wait();
    app.reset();
    runtime.shutdown();
  }

  host::AppHandle handle() const { return app->handle(); }

  // `label` as the page's address carries it (percent-encoded); `window` the window's own label.
  PageClient connect(const std::string& label, std::optional<std::string> window = std::nullopt) {
    // Each window's page joins with that window's own token.
    auto endpoint = host::headless_endpoint(handle().backend());
    auto token = host::headless_window_token(handle().backend(), window.value_or(label));
    return PageClient(endpoint->port, token.value_or(endpoint->token), label);
  }

  // Runs `job` on the main thread and waits for it.
  template <class F>
  auto on_main(F job) {
    std::promise<decltype(job())> done;
    auto result = done.get_future();
    (void)handle().run_on_main_thread([&] {
      if constexpr (std::is_void_v<decltype(job())>) {
        job();
        done.set_value();
      } else {
        done.set_value(job());
      }
    });
    return result.get();
  }

  // Waits until every window event and job queued so far has been handled.
  void settle() {
    on_main([] {});
    on_main([] {});
  }

  host::WindowInfo info(const std::string& label) const { return *handle().backend().info(label); }
};

}  // namespace windows_plugin::testing
