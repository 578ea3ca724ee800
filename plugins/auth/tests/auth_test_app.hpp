#pragma once
// The auth plugin with the typed value store in a test application, its key in a FlakyBackend.
#include "flaky_backend.hpp"

#include <auth-plugin/plugin.hpp>
#include <host/user_question.hpp>
#include <store2-plugin/plugin.hpp>

#include <plugin_test_app.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace auth_testing {

// The terminal the user answers the back end's questions on: each question kept, each answered with
// `answer` ("yes" confirms).
struct AnsweringTerminal : host::QuestionTerminal {
  std::mutex mutex;
  std::vector<std::string> asked;
  std::string answer = "yes";
  bool usable() override { return true; }
  void ask(const std::string& text, Answered answered) override {
    std::string line;
    {
      std::lock_guard hold(mutex);
      asked.push_back(text);
      line = answer;
    }
    answered(line);
  }
  void withdraw(const std::string&) override {}
};

inline const std::string kIdentifier = "ai.theosme.brevanto.stable";

struct AuthApp {
  explicit AuthApp(FlakyKeys& keys)
      : plugin(auth_plugin::auth_plugin_init({.key_slot = &keys.slot})),
        app({plugin, store2_plugin::store2_plugin_init()}) {
    app.handle().manage_shared<host::QuestionTerminal>(terminal);
  }
  host::Plugin plugin;
  plugin_testing::PluginTestApp app;
  std::shared_ptr<AnsweringTerminal> terminal = std::make_shared<AnsweringTerminal>();
  nlohmann::json call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    return app.call(plugin, command, std::move(args));
  }
};

}  // namespace auth_testing
