#include "tracing/log_subscriber.hpp"

#include "tracing/webview_console.hpp"

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

namespace tracing {
namespace {

using base::log::Level;

struct RecordingClient : CrashReportClient {
  std::vector<base::log::Event> breadcrumbs, reports;
  void add_breadcrumb(const base::log::Event& e) override { breadcrumbs.push_back(e); }
  void capture_event(const base::log::Event& e) override { reports.push_back(e); }
};

// A console stream in memory, and the subscriber installed for the length of a test.
class SubscriberTest : public ::testing::Test {
 protected:
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* console = open_memstream(&buffer, &size);
  std::shared_ptr<base::log::Subscriber> previous;

  ~SubscriberTest() override {
    if (previous) base::log::set_subscriber(previous);
    std::fclose(console);
    std::free(buffer);
  }

  std::shared_ptr<LogSubscriber> install(LogSubscriberOptions options) {
    if (!options.console) options.console = console;
    auto subscriber = std::make_shared<LogSubscriber>(std::move(options));
    auto old = base::log::set_subscriber(subscriber);
    if (!previous) previous = old;
    return subscriber;
  }

  std::string console_text() {
    std::fflush(console);
    return std::string(buffer, size);
  }

  static LogFilter filter(std::string_view directives) { return *LogFilter::parse(directives); }
};

TEST_F(SubscriberTest, ConsoleLineIsFormattedAndRedactedWithSecretFieldsReplaced) {
  install({.filter = filter("info"), .home = "/home/u"});
  base::log::info("store", "secret_saved",
                  {{"path", "/home/u/.local/x y"}, {"api_key", "short"}, {"user", "bob@mail.org"}, {"max_tokens", 9}});
  base::log::debug("store", "not_logged");
  const std::string text = console_text();
  ASSERT_GE(text.size(), 27u);
  EXPECT_EQ(text[26], 'Z');
  EXPECT_EQ(text.substr(28),
            " INFO store: secret_saved path=\"[HOME]/.local/x y\" api_key=[SECRET_REDACTED] user=[EMAIL_REDACTED] "
            "max_tokens=9\n");
}

TEST_F(SubscriberTest, ColourSetsOffTimestampAndLevelOnlyAndNeverReachesTheFile) {
  test_support::TempDir dir;
  auto opened = open_log_file_output(dir.path(), std::nullopt);
  ASSERT_TRUE(opened);
  install({.filter = filter("info"), .console_colour = true, .file = opened->output});
  base::log::warn("net", "slow", {{"at", "10:58:33"}});
  opened->output->flush();

  const std::string colour = console_text();
  EXPECT_TRUE(colour.starts_with("\x1b[2m")) << colour;
  EXPECT_NE(colour.find("Z\x1b[0m \x1b[33m WARN\x1b[0m net: slow at=[IP_REDACTED]\n"), std::string::npos) << colour;
  const std::string file = dir.read_file("app.log");
  EXPECT_EQ(file.find('\x1b'), std::string::npos) << file;
  EXPECT_TRUE(file.ends_with(" WARN net: slow at=[IP_REDACTED]\n")) << file;
}

TEST_F(SubscriberTest, ProviderErrorEventsAreNotWritten) {
  install({.filter = filter("info")});
  base::log::error("stt", "provider_rejected", {{"body", "You exceeded your current quota"}});
  EXPECT_EQ(console_text(), "");
}

TEST_F(SubscriberTest, CrashReportsGetRedactedEventsByTargetAndLevel) {
  auto client = std::make_shared<RecordingClient>();
  auto subscriber = install({.filter = filter("trace"), .home = "/home/u", .crash_reports = client,
                             .crash_reports_enabled = true});
  base::log::error(WEBVIEW_CONSOLE_TARGET, "webview_console_event");
  base::log::error(LEGACY_WEBVIEW_CONSOLE_TARGET, "webview_console_event");
  base::log::error("tracing_plugin", "own_event");
  base::log::debug("db", "ignored");
  base::log::warn("db", "slow_query", {{"ms", 900}});
  base::log::error("sync", "upload_failed",
                   {{"reason", "401 for ann@x.io at /home/u/vault"}, {"refresh_token", "r"}, {"attempt", 3}});
  base::log::error("stt", "rejected", {{"body", "insufficient funds"}});

  ASSERT_EQ(client->breadcrumbs.size(), 1u);
  EXPECT_EQ(client->breadcrumbs[0].name, "slow_query");
  ASSERT_EQ(client->reports.size(), 1u);
  const auto& report = client->reports[0];
  EXPECT_EQ(report.name, "upload_failed");
  ASSERT_EQ(report.fields.size(), 3u);
  EXPECT_EQ(std::get<std::string>(report.fields[0].value), "401 for [EMAIL_REDACTED] at [HOME]/vault");
  EXPECT_EQ(std::get<std::string>(report.fields[1].value), "[SECRET_REDACTED]");
  EXPECT_EQ(std::get<std::int64_t>(report.fields[2].value), 3);

  // Web-view console errors still reach the console.
  EXPECT_NE(console_text().find("ERROR corvane.webview.console: webview_console_event"), std::string::npos);

  subscriber->set_crash_reports_enabled(false);
  base::log::error("sync", "upload_failed");
  EXPECT_EQ(client->reports.size(), 1u);
}

TEST(CrashReportEventFilter, DecidesByTargetThenLevel) {
  EXPECT_EQ(crash_report_event_filter(Level::error, "corvane.webview.console"), CrashReportAction::ignore);
  EXPECT_EQ(crash_report_event_filter(Level::error, "corvane.webview.console.x"), CrashReportAction::event);
  EXPECT_EQ(crash_report_event_filter(Level::error, "tracing"), CrashReportAction::ignore);
  EXPECT_EQ(crash_report_event_filter(Level::trace, "db"), CrashReportAction::ignore);
  EXPECT_EQ(crash_report_event_filter(Level::info, "db"), CrashReportAction::breadcrumb);
  EXPECT_EQ(crash_report_event_filter(Level::warn, "db"), CrashReportAction::breadcrumb);
  EXPECT_EQ(crash_report_event_filter(Level::error, "db"), CrashReportAction::event);
}

}  // namespace
}  // namespace tracing
