#include <tracing-plugin/plugin.hpp>

#include <plugin_test_app.hpp>

#include <base/log.hpp>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace plugin_testing;

const std::string kIdentifier = "ai.theosme.brevanto.stable";

struct CapturedLog {
  std::shared_ptr<base::log::CapturingSubscriber> events = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous = base::log::set_subscriber(events);
  ~CapturedLog() { base::log::set_subscriber(previous); }
};

TEST(TracingPlugin, DoLogTurnsAConsoleCallIntoOneEvent) {
  TempHome home;
  CapturedLog log;
  auto plugin = tracing_plugin::build_tracing_plugin(true);
  PluginTestApp app({plugin});

  EXPECT_EQ(app.call(plugin, "do_log", {{"level", "WARN"}, {"data", {"[rezavoviv] sync failed", {{"a", 1}}}}}),
            resolved(nullptr));
  EXPECT_EQ(app.call(plugin, "do_log", {{"level", "TRACE"}, {"data", json::array()}}), resolved(nullptr));
  auto events = log.events->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, base::log::Level::warn);
  EXPECT_EQ(events[0].target, "corvane.webview.console");
  EXPECT_EQ(events[0].name, "webview_console_event");
  EXPECT_EQ(base::log::format_line(events[0]).substr(28),
            " WARN corvane.webview.console: webview_console_event argument_count=2"
            " message=\"[rezavoviv] sync failed {\\\"a\\\":1}\" diagnostic=\"[rezavoviv] sync failed\"");
  EXPECT_EQ(events[1].level, base::log::Level::trace);

  for (const json& args : {json{{"level", "warn"}, {"data", json::array()}}, json{{"level", "INFO"}, {"data", "x"}},
                           json{{"data", json::array()}}}) {
    auto answer = app.call(plugin, "do_log", args);
    EXPECT_EQ(answer["type"], "reject") << args;
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with("invalid args `")) << answer;
  }
  EXPECT_EQ(log.events->events().size(), 2u);
  EXPECT_EQ(app.call(plugin, "Do_log", {{"level", "INFO"}, {"data", json::array()}}), json({{"type", "unhandled"}}));
}

// Console calls sent back to back, without waiting for their answers, reach the log in the order made.
TEST(TracingPlugin, DoLogKeepsTheOrderOfCallsSentBackToBack) {
  TempHome home;
  CapturedLog log;
  auto plugin = tracing_plugin::build_tracing_plugin(true);
  PluginTestApp app({plugin});
  auto page = std::make_shared<host::testing::RecordingPage>("main");
  constexpr int kCalls = 200;
  for (int i = 0; i < kCalls; ++i) {
    const std::string addressed = "plugin:tracing|do_log";
    json args{{"level", "INFO"}, {"data", json::array({"[rezavoviv] " + std::to_string(i)})}};
    host::Call call{addressed, "do_log", host::CallArgs(std::move(args)),
                    app.handle(), page, host::Responder(page, static_cast<std::uint64_t>(i + 1), addressed)};
    ASSERT_TRUE(plugin.commands.dispatch(std::move(call)));
  }
  for (int i = 0; i < kCalls; ++i) (void)page->answer(static_cast<std::uint64_t>(i + 1));
  const auto events = log.events->events();
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i)
    EXPECT_NE(base::log::format_line(events[i]).find("\"[rezavoviv] " + std::to_string(i) + "\""), std::string::npos) << i;
}

TEST(TracingPlugin, LogCommandsReadTheLogsFolder) {
  TempHome home;
  auto plugin = tracing_plugin::build_tracing_plugin(true);
  PluginTestApp app({plugin});
  const auto logs = home.data() / kIdentifier / "logs";

  EXPECT_EQ(app.call(plugin, "log_content"), resolved(nullptr));
  EXPECT_EQ(app.call(plugin, "logs_dir"), resolved(logs.string()));
  std::ofstream(logs / "app.log.1") << "old 1\nold 2\n";
  std::ofstream(logs / "app.log") << "new 1\r\nnew 2";
  EXPECT_EQ(app.call(plugin, "log_content"), resolved("old 1\nold 2\nnew 1\nnew 2"));
}

TEST(TracingPlugin, DescribesItsCommandsAndLevel) {
  auto plugin = tracing_plugin::init_tracing_plugin();
  auto api = plugin.commands.descriptor("tracing");
  std::vector<std::string> names;
  for (const auto& command : api.commands) names.push_back(command.name);
  EXPECT_EQ(names, (std::vector<std::string>{"do_log", "logs_dir", "log_content"}));
  ASSERT_EQ(plugin.commands.types().types().size(), 1u);
  EXPECT_EQ(plugin.commands.types().types()[0].name, "Level");
}

// Runs last in this binary: it installs the process-wide subscriber.
TEST(TracingPluginSetUp, InstallsTheSubscriberAndKeepsTheFileOutputUntilTheAppEnds) {
  TempHome home;
  test_support::ScopedEnv env;
  env.set("BREVANTO_LOG", "info");
  const auto app_log = home.data() / kIdentifier / "logs" / "app.log";
  {
    auto plugin = tracing_plugin::init_tracing_plugin();
    PluginTestApp app({plugin});
    ASSERT_TRUE(app.handle().try_state<tracing_plugin::LoggingState>());
    base::log::info("store2", "written_by_the_test", {{"owner", "ana@example.com"}});
  }
  base::log::set_subscriber(nullptr);
  std::ifstream in(app_log);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("INFO store2: written_by_the_test owner=[EMAIL_REDACTED]"), std::string::npos) << text;
}

}  // namespace
