#pragma once
// The tray plugin in an application on the headless backend (its virtual tray), with the store and
// the window manager, its loop on a thread of its own, and a call helper that answers as the bridge.
#include "tray-plugin/tray.hpp"

#include <async/runtime.hpp>
#include <host/app.hpp>
#include <host/call.hpp>
#include <host/headless.hpp>
#include <host/testing/recording_page.hpp>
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

struct TrayApp {
  test_support::TempHome home;
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 1}};
  host::Plugin tray = tray_plugin_init(false);
  std::optional<host::App> app;
  std::future<int> loop;

  explicit TrayApp(std::string identifier = "ai.theosme.brevanto.stable") {
    host::Builder builder;
    builder.plugin(store2_plugin::store2_plugin_init()).plugin(windows_plugin::windows_plugin_init()).plugin(tray);
    host::Context context;
    context.config = {"Brevanto", std::move(identifier), "1.4.0"};
    host::HeadlessOptions options;
    options.announce = [](const std::string&) {};
    builder.executor(runtime.executor()).backend(host::make_headless_backend(nullptr, options));
    auto built = builder.build(std::move(context));
    if (!built) throw std::runtime_error(built.error().to_string());
    app.emplace(std::move(*built));
    loop = std::async(std::launch::async, [this] { return app->run(); });
    while (handle().backend().on_main_thread()) std::this_thread::yield();
  }
  ~TrayApp() {
    handle().exit(0);
    if (loop.valid()) loop.wait();
    app.reset();
    runtime.shutdown();
  }
  host::AppHandle handle() const { return app->handle(); }
  TrayState& state() const { return handle().state<TrayState>(); }
  host::VirtualDesktop& desktop() const { return *host::virtual_desktop(handle().backend()); }
  std::optional<host::VirtualDesktop::TrayState> icon() const { return desktop().tray(kTrayId); }

  json call(const std::string& command, json args) {
    static std::atomic<std::uint64_t> next_id{1};
    const auto id = next_id++;
    auto page = std::make_shared<host::testing::RecordingPage>("main");
    const auto addressed = "plugin:crvn-tray|" + command;
    host::Call call{addressed, command, std::move(args), handle(), page, host::Responder(page, id, addressed)};
    if (!tray.commands.dispatch(std::move(call))) return {{"type", "unhandled"}};
    auto answer = page->answer(id);
    answer.erase("id");
    return answer;
  }

  template <class F>
  auto on_main(F job) {
    std::promise<decltype(job())> done;
    (void)handle().run_on_main_thread([&] { done.set_value(job()); });
    return done.get_future().get();
  }
};


}  // namespace tray_plugin::testing
