#pragma once
// The detect plugin on a headless app with a main window, the detector's and the commands' queries
// scripted, and the events and log lines it produced.
#include "detect-plugin/plugin.hpp"

#include <base/log.hpp>
#include <host/testing/headless_app.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace detect_plugin::testing {

using nlohmann::json;

// Event payloads and log lines as they arrive, with waits for what a test expects next.
class Heard {
 public:
  void add_event(const std::string& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back(json::parse(payload));
    texts_.push_back(payload);
    changed_.notify_all();
  }
  void add_log(const std::string& name) {
    std::lock_guard lock(mutex_);
    logs_.push_back(name);
    changed_.notify_all();
  }
  std::vector<json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The payloads as sent (the key order of the records kept).
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  std::size_t log_count(const std::string& name) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(logs_.begin(), logs_.end(), name));
  }
  // Waits (at most 10 s, a bound against hanging, never a measured time) for `n` events.
  bool wait_for_events(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= n; });
  }
  bool wait_for_log(const std::string& name) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return std::find(logs_.begin(), logs_.end(), name) != logs_.end(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> events_;
  std::vector<std::string> texts_;
  std::vector<std::string> logs_;
};

class HeardLogs : public base::log::Subscriber {
 public:
  explicit HeardLogs(std::shared_ptr<Heard> heard) : heard_(std::move(heard)) {}
  bool enabled(base::log::Level, std::string_view) const override { return true; }
  void on_event(const base::log::Event& event) override {
    if (event.target == "detect") heard_->add_log(event.name);
  }

 private:
  std::shared_ptr<Heard> heard_;
};

// A desktop without meeting applications.
class EmptyDesktop : public MeetingDesktop {
 public:
  std::vector<detect::ProcessEntry> processes() override { return {}; }
  std::expected<std::vector<detect::DesktopWindow>, std::string> windows(const std::set<std::int64_t>&) override {
    return std::vector<detect::DesktopWindow>{};
  }
  std::expected<detect::AxSnapshot, std::string> snapshot(const detect::DesktopWindow&) override {
    return std::unexpected("no frame");
  }
  std::optional<std::string> accessibility_unavailable() override { return std::nullopt; }
};

struct DetectApp {
  explicit DetectApp(DetectPluginOptions options = {}) : plugin(make_plugin(std::move(options))) {
    (void)app.handle().create_window({.label = "main", .url = "/app"});
    app.handle().listen(kDetectEvent.name, [heard = heard](const std::string& payload) { heard->add_event(payload); });
  }
  ~DetectApp() {
    base::log::set_subscriber(previous_logs);
    if (auto state = app.handle().try_state<DetectorState>()) state->detector->stop();
  }

  DetectPluginOptions make_plugin_options(DetectPluginOptions options) {
    if (!options.detector_query) {
      options.detector_query = [] { return detect::MicQuery([] { return detect::MicQueryResult{}; }); };
      options.detector_interval = std::chrono::hours(1);
    }
    if (!options.detect_enabled) options.detect_enabled = [this](const host::AppHandle&) { return enabled.load(); };
    if (!options.mic_query) options.mic_query = [] { return detect::MicQueryResult{}; };
    if (!options.desktop) options.desktop = std::make_shared<EmptyDesktop>();
    return options;
  }
  host::Plugin make_plugin(DetectPluginOptions options) { return detect_plugin_init(make_plugin_options(std::move(options))); }

  host::AppHandle handle() const { return app.handle(); }
  json call(const std::string& command, json args = json::object()) { return app.call(plugin, command, std::move(args)); }
  ProcessorHandle& state() { return handle().state<ProcessorHandle>(); }
  template <class F>
  auto locked(F f) {
    std::lock_guard lock(*state().mutex);
    return f(*state().processor);
  }
  void report(detect::MicUsageEvent::Kind kind, std::vector<InstalledApp> apps) {
    route_detector_event(handle(), state(), [this](const host::AppHandle&) { return enabled.load(); },
                         detect::MicUsageEvent{kind, std::move(apps)});
  }

  std::atomic<bool> enabled{true};
  std::shared_ptr<Heard> heard = std::make_shared<Heard>();
  std::shared_ptr<base::log::Subscriber> previous_logs = base::log::set_subscriber(std::make_shared<HeardLogs>(heard));
  host::Plugin plugin;
  host::testing::HeadlessApp app{[this](host::Builder& builder) { builder.plugin(plugin); }};
};

inline const json kNull = {{"type", "resolve"}, {"value", nullptr}};

}  // namespace detect_plugin::testing
