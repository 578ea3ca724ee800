#pragma once
// The plugin in a test application, with the progress events it emits gathered.
#include <local-stt-plugin/plugin.hpp>
#include <plugin_test_app.hpp>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace local_stt_testing {

using Json = nlohmann::json;
using plugin_testing::rejected;
using plugin_testing::resolved;

struct LocalSttTestApp {
  plugin_testing::TempHome home;
  host::Plugin plugin;
  plugin_testing::PluginTestApp app;
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::condition_variable> arrived = std::make_shared<std::condition_variable>();
  std::shared_ptr<std::vector<Json>> events = std::make_shared<std::vector<Json>>();

  explicit LocalSttTestApp(local_stt_plugin::LocalSttOptions options = {})
      : plugin(local_stt_plugin::local_stt_plugin_init(std::move(options))), app({plugin}) {
    app.handle().listen(local_stt_plugin::download_progress_event.name, [m = mutex, a = arrived, e = events](const std::string& text) {
      std::lock_guard lock(*m);
      e->push_back(Json::parse(text));
      a->notify_all();
    });
  }

  Json call(const std::string& command, Json args = Json::object()) { return app.call(plugin, command, std::move(args)); }

  // Waits (up to 20 s) until the set-up task has stored the supervisor.
  void wait_for_supervisor() {
    for (int i = 0; i < 2000 && call("stop_server", {{"serverType", "internal"}}) != resolved(true); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // The events so far, once `done` holds for them (or after 30 s).
  template <class Done>
  std::vector<Json> events_when(Done done) {
    std::unique_lock lock(*mutex);
    arrived->wait_for(lock, std::chrono::seconds(30), [&] { return done(*events); });
    return *events;
  }
  std::vector<Json> events_now() {
    std::lock_guard lock(*mutex);
    return *events;
  }

  // start_server through the extension, for starts that take longer than a bridge call's patience.
  std::expected<std::string, std::string> start_server(local_model::LocalModel model) {
    local_stt_plugin::LocalSttPluginExt ext(app.handle());
    auto started = app.runtime.block_on(ext.start_server(model));
    if (!started) return std::unexpected(started.error().to_string());
    return *started;
  }

  local_stt_plugin::State& state() { return *app.handle().state<local_stt_plugin::LocalSttState>().inner; }
  std::filesystem::path stt_dir() { return home.data() / "ai.theosme.brevanto.stable" / "models" / "stt"; }
};

}  // namespace local_stt_testing
