#include <hooks-plugin/plugin.hpp>
#include <settings-plugin/plugin.hpp>

#include <plugin_test_app.hpp>

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace plugin_testing;
using ::testing::StartsWith;

class HooksPlugin : public ::testing::Test {
 protected:
  HooksPlugin() : app({settings_plugin::init_settings_plugin(), hooks}) {
    // Each run of the hook appends one line to the log.
    hook = dir.write_file("hook", "#!/bin/sh\necho \"$@\" >> " + (dir.path() / "log").string() + "\necho ran; exit 3\n");
    fs::permissions(hook, fs::perms::owner_all);
  }

  void write_settings(const std::string& text) { std::ofstream(home.data() / "brevanto" / "settings.json") << text; }
  json hooks_member(int version) const {
    return {{"version", version}, {"on", {{"beforeListeningStarted", {{{"command", hook.string() + " own"}}}}}}};
  }
  std::vector<std::string> log_lines() const {
    std::ifstream in(dir.path() / "log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static json before_event() {
    return {{"beforeListeningStarted", {{"args", {{"resource_dir", "/v/sessions/s 1"}, {"app_dalmeric", "app.id"}}}}}};
  }

  TempHome home;
  test_support::TempDir dir;
  host::Plugin hooks = hooks_plugin::init_hooks_plugin();
  PluginTestApp app;
  fs::path hook;
};

TEST_F(HooksPlugin, RunsTheConfiguredHooksAndAnswersTheirResults) {
  write_settings(json({{"hooks", hooks_member(0)}}).dump());
  EXPECT_EQ(app.call(hooks, "run_event_hooks", {{"event", before_event()}}),
            resolved(json::array({{{"command", hook.string() + " own"},
                                   {"success", false},
                                   {"exit_code", 3},
                                   {"stdout", "ran\n"},
                                   {"stderr", ""}}})));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"own --resource-dir /v/sessions/s 1 --app-dalmeric app.id"});

  // Two overlapping calls each run the hook once.
  auto first = std::async(std::launch::async, [&] { return app.call(hooks, "run_event_hooks", {{"event", before_event()}}); });
  auto second = app.call(hooks, "run_event_hooks", {{"event", before_event()}});
  EXPECT_EQ(first.get()["value"].size(), 1u);
  EXPECT_EQ(second["value"].size(), 1u);
  EXPECT_EQ(log_lines().size(), 3u);
}

TEST_F(HooksPlugin, AnswersFailuresAsTextAndRunsNothing) {
  struct Case {
    std::optional<std::string> settings;  // none: no settings.json
    json args;
    json answer;  // a resolved value, or the start of the rejection's text
  };
  const json event = before_event();
  const Case cases[] = {
      {std::nullopt, {{"event", event}}, json::array()},
      {R"({"general": {}})", {{"event", event}}, json::array()},
      {json({{"hooks", {{"version", 0}, {"on", {{"afterListeningStopped", json::array()}}}}}}).dump(), {{"event", event}}, json::array()},
      {json({{"hooks", hooks_member(2)}}).dump(), {{"event", event}}, "unsupported config version: 2"},
      {json({{"hooks", nullptr}}).dump(), {{"event", event}}, "failed to parse config: invalid type: null"},
      {"{not json", {{"event", event}}, "failed to load config: "},
      {"", {{"event", event}}, "failed to load config: "},
      {json({{"hooks", hooks_member(0)}}).dump(), json::object(), "invalid args `event` for command `run_event_hooks`: "},
      {json({{"hooks", hooks_member(0)}}).dump(), {{"event", {{"beforeListeningStarted", json::object()}}}},
       "invalid args `event` for command `run_event_hooks`: missing field `args`"},
      {json({{"hooks", hooks_member(0)}}).dump(), {{"event", "beforeListeningStarted"}},
       "invalid args `event` for command `run_event_hooks`: "},
  };
  for (const auto& c : cases) {
    fs::remove(home.data() / "brevanto" / "settings.json");
    if (c.settings) write_settings(*c.settings);
    auto answer = app.call(hooks, "run_event_hooks", c.args);
    if (c.answer.is_array()) {
      EXPECT_EQ(answer, resolved(c.answer)) << c.args;
    } else {
      ASSERT_EQ(answer["type"], "reject") << answer;
      EXPECT_THAT(answer["error"].get<std::string>(), StartsWith(c.answer.get<std::string>())) << c.args;
    }
  }
  EXPECT_TRUE(log_lines().empty());
  EXPECT_EQ(app.call(hooks, "run_hooks"), json({{"type", "unhandled"}}));
}

}  // namespace
