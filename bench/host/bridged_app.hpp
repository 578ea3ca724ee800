#pragma once
// The app with the given plugins on the headless backend, the transcription plugin's commands allowed to
// window "main", and one page's bridge connection to that window (benchmarks only).
#include <host/app.hpp>
#include <host/headless.hpp>
#include <host/permissions.hpp>
#include <transcription-plugin/plugin.hpp>

#include <async/runtime.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>

#include "bridge_client.hpp"

namespace bench_support {

struct BridgedApp {
  async::Runtime runtime;
  std::optional<host::App> app;
  std::optional<BridgeClient> client;
  std::uint64_t next_id = 1;

  BridgedApp(std::vector<host::Plugin> plugins, std::function<void(host::Builder&)> prepare = {},
             async::Runtime::Options threads = {.threads = 2, .blocking_threads = 2})
      : runtime(threads) {
    host::Builder builder;
    if (prepare) prepare(builder);
    for (auto& plugin : plugins) builder.plugin(std::move(plugin));
    host::Context context;
    context.config = {"Brevanto", "ai.theosme.brevanto.stable", "1.0.0"};
    transcription_plugin::grant_main_window(context.permissions);
    host::HeadlessOptions options;
    options.announce = [](const std::string&) {};
    builder.executor(runtime.executor()).backend(host::make_headless_backend(nullptr, options));
    app.emplace(std::move(*builder.build(std::move(context))));
    (void)app->handle().create_window({.label = "main"});
    client.emplace(app->handle());
  }

  ~BridgedApp() {
    client.reset();
    app.reset();
    runtime.shutdown();
  }

  // Writes an invoke message and gives its id.
  std::uint64_t invoke(const std::string& cmd, const nlohmann::json& args) {
    const auto id = next_id++;
    client->write(nlohmann::json{{"type", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    return id;
  }

  nlohmann::json read() { return nlohmann::json::parse(client->read()); }

  // Reads until a message satisfies `wanted`, and returns it.
  template <class Wanted>
  nlohmann::json read_until(Wanted wanted) {
    for (;;) {
      auto message = read();
      if (wanted(message)) return message;
    }
  }
};

}  // namespace bench_support
