#pragma once
// A small application for the app shell's tests: a real runtime, the headless backend on an
// ephemeral port, temporary XDG directories, and pages that record what the bridge sends them.
#include <async/runtime.hpp>
#include <base/log.hpp>
#include <host/app.hpp>
#include <host/call.hpp>
#include <host/context.hpp>
#include <host/headless.hpp>
#include <host/page.hpp>
#include <host/testing/recording_page.hpp>
#include <test-support/scoped_env.hpp>
#include <test-support/temp_dir.hpp>
#include <test-support/temp_home.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brevanto::testing {

using host::testing::kPatience;
using host::testing::RecordingPage;

using test_support::TempHome;

inline host::Context test_context(std::string identifier = "ai.theosme.brevanto.stable") {
  host::Context context;
  context.config = {"Brevanto", std::move(identifier), "0.0.0"};
  return context;
}

// Captures what is logged while it lives.
struct CapturedLog {
  std::shared_ptr<base::log::CapturingSubscriber> log = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous = base::log::set_subscriber(log);
  ~CapturedLog() { base::log::set_subscriber(previous); }
};

// Builds the application from `builder` on its own runtime and headless backend, with window "main".
struct TestApp {
  async::Runtime runtime{async::Runtime::Options{.threads = 2}};
  std::optional<host::App> app;

  explicit TestApp(host::Builder builder, host::Context context = test_context()) {
    host::HeadlessOptions options;
    options.announce = [](const std::string&) {};
    builder.executor(runtime.executor()).backend(host::make_headless_backend(context.assets, options));
    auto built = builder.build(std::move(context));
    if (!built) throw std::runtime_error(built.error().to_string());
    app.emplace(std::move(*built));
    (void)handle().create_window({.label = "main"});
  }
  ~TestApp() {
    app.reset();
    runtime.shutdown();
  }
  host::AppHandle handle() const { return app->handle(); }
};

// Calls a command of `table` as the bridge would and waits for its answer.
inline nlohmann::json invoke(const host::CommandTable& table, const host::AppHandle& app, const std::string& command,
                             nlohmann::json args = nlohmann::json::object()) {
  static std::atomic<std::uint64_t> next_id{1};
  const auto id = next_id++;
  auto page = std::make_shared<RecordingPage>("main");
  {
    host::Call call{command, command, std::move(args), app, page, host::Responder(page, id, command)};
    if (!table.dispatch(std::move(call))) return {{"type", "unhandled"}};
  }
  return page->answer(id);
}

}  // namespace brevanto::testing
