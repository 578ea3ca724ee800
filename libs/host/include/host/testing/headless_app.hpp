#pragma once
// For plugin tests: an application on the headless backend, built from what the test registers, its
// event loop on a thread of its own (ended and awaited on destruction, then its runtime shut down),
// and a call helper that answers a command as the bridge would. Header-only; GoogleTest tests only.
#include "host/app.hpp"
#include "host/call.hpp"
#include "host/headless.hpp"
#include "host/testing/recording_page.hpp"

#include <async/runtime.hpp>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace host::testing {

struct HeadlessAppOptions {
  std::string identifier = "ai.theosme.brevanto.stable";
  std::string version = "1.0.0";
  // The file choosers' answer queue (host/testing/virtual_desktop.hpp); empty: every one cancelled.
  std::filesystem::path dialog_answers_file;
};

class HeadlessApp {
 public:
  // `configure` registers the plugins (and hooks) on the builder.
  explicit HeadlessApp(const std::function<void(Builder&)>& configure, HeadlessAppOptions options = {}) {
    Builder builder;
    configure(builder);
    Context context;
    context.config = {"Brevanto", std::move(options.identifier), std::move(options.version)};
    HeadlessOptions headless;
    headless.announce = [](const std::string&) {};
    headless.dialog_answers_file = std::move(options.dialog_answers_file);
    builder.executor(runtime_.executor()).backend(make_headless_backend(nullptr, headless));
    auto built = builder.build(std::move(context));
    if (!built) throw std::runtime_error(built.error().to_string());
    app_.emplace(std::move(*built));
    loop_ = std::async(std::launch::async, [this] { return app_->run(); });
    while (handle().backend().on_main_thread()) std::this_thread::yield();
  }
  ~HeadlessApp() {
    handle().exit(0);
    if (loop_.valid()) loop_.wait();
    app_.reset();
    runtime_.shutdown();
  }
  HeadlessApp(const HeadlessApp&) = delete;
  HeadlessApp& operator=(const HeadlessApp&) = delete;

  AppHandle handle() const { return app_->handle(); }
  // The event loop's exit code, once it has ended.
  std::future<int>& loop() { return loop_; }

  // Calls `command` of `plugin` from a page of window "main": {"type": "resolve", "value": ...},
  // {"type": "reject", "error": ...}, or {"type": "unhandled"} for a command the plugin lacks.
  nlohmann::json call(const Plugin& plugin, const std::string& command, nlohmann::json args) const {
    static std::atomic<std::uint64_t> next_id{1};
    const auto id = next_id++;
    auto page = std::make_shared<RecordingPage>("main");
    const auto addressed = "plugin:" + plugin.name + "|" + command;
    Call call{addressed, command, std::move(args), handle(), page, Responder(page, id, addressed)};
    if (!plugin.commands.dispatch(std::move(call))) return {{"type", "unhandled"}};
    auto answer = page->answer(id);
    answer.erase("id");
    return answer;
  }

 private:
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 1}};
  std::optional<App> app_;
  std::future<int> loop_;
};

}  // namespace host::testing
