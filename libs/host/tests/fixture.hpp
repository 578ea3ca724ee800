#pragma once
// A small application for tests: a thread pool as the runtime, the headless backend on an ephemeral
// port, and pages that record what the bridge sends them.
#include "app_core.hpp"
#include "host/app.hpp"
#include "host/headless.hpp"
#include "host/testing/recording_page.hpp"

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace host::testing {

struct TestApp {
  boost::asio::thread_pool pool{2};
  std::optional<App> app;
  std::vector<std::string> announced;

  // Builds with the given builder (its executor and backend are set here) and creates `windows`.
  explicit TestApp(Builder builder, Context context = {}, std::vector<std::string> windows = {"main"},
                   std::shared_ptr<const AssetScope> asset_scope = nullptr, std::filesystem::path port_file = {},
                   std::shared_ptr<const Uploads> uploads = nullptr) {
    HeadlessOptions options;
    options.token = "test-token";
    options.asset_scope = std::move(asset_scope);
    options.uploads = std::move(uploads);
    options.port_file = std::move(port_file);
    options.announce = [this](const std::string& line) { announced.push_back(line); };
    builder.executor(pool.get_executor()).backend(make_headless_backend(context.assets, options));
    auto built = builder.build(std::move(context));
    if (!built) throw std::runtime_error(built.error().to_string());
    app.emplace(std::move(*built));
    for (const auto& label : windows) (void)handle().create_window({.label = label});
  }
  ~TestApp() {
    handle().core().backend->stop();
    app.reset();
    pool.stop();
    pool.join();
  }

  AppHandle handle() const { return app->handle(); }

  std::shared_ptr<RecordingPage> open_page(const std::string& label) {
    auto page = std::make_shared<RecordingPage>(label);
    handle().core().page_opened(page, "/app");
    return page;
  }

  void invoke(const std::shared_ptr<RecordingPage>& page, std::uint64_t id, const std::string& cmd,
              nlohmann::json args = nlohmann::json::object()) {
    nlohmann::json message{{"type", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
    handle().core().page_message(page, message.dump());
  }
};

}  // namespace host::testing
