#pragma once
// A small application for tests: a thread pool as the runtime, the headless backend on an ephemeral
// port, and pages that record what the bridge sends them.
#include "app_core.hpp"
#include "host/app.hpp"
#include "host/headless.hpp"

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace host::testing {

// Generous bound on waits for messages that must arrive; a hang fails instead of blocking the run.
inline constexpr auto kPatience = std::chrono::seconds(10);

class RecordingPage : public Page {
 public:
  using Page::Page;

  void send(std::string text) override {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    messages_.push_back(nlohmann::json::parse(text));
    arrived_.notify_all();
  }
  bool is_open() const override { return open_; }
  void close() { open_ = false; }

  // Waits until `count` messages have arrived and returns them all.
  std::vector<nlohmann::json> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, kPatience, [&] { return messages_.size() >= count; }))
      ADD_FAILURE() << "only " << messages_.size() << " of " << count << " messages arrived";
    return messages_;
  }

  // The one answer to call `id`, once it has arrived.
  nlohmann::json answer(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    auto find = [&]() -> const nlohmann::json* {
      for (const auto& m : messages_)
        if ((m["type"] == "resolve" || m["type"] == "reject") && m["id"] == id) return &m;
      return nullptr;
    };
    if (!arrived_.wait_for(lock, kPatience, [&] { return find() != nullptr; })) {
      ADD_FAILURE() << "no answer to call " << id;
      return nullptr;
    }
    return *find();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<nlohmann::json> messages_;
  std::atomic<bool> open_{true};
};

struct TestApp {
  boost::asio::thread_pool pool{2};
  std::optional<App> app;
  std::vector<std::string> announced;

  // Builds with the given builder (its executor and backend are set here) and creates `windows`.
  explicit TestApp(Builder builder, Context context = {}, std::vector<std::string> windows = {"main"}) {
    HeadlessOptions options;
    options.token = "test-token";
    options.announce = [this](const std::string& line) { announced.push_back(line); };
    builder.executor(pool.get_executor()).backend(make_headless_backend(context.assets, pool.get_executor(), options));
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
