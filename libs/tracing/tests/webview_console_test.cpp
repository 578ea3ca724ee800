#include "tracing/webview_console.hpp"

#include <gtest/gtest.h>

namespace tracing {
namespace {

using nlohmann::json;

TEST(ConsoleDiagnostic, OnlyForAPrefixedFirstText) {
  EXPECT_EQ(console_diagnostic(json::array()), std::nullopt);
  EXPECT_EQ(console_diagnostic(json::array({"[rezavoviv]"})), "[rezavoviv]");
  EXPECT_EQ(console_diagnostic(json::array({"[rezavoviv] push failed", {{"code", 1}}})), "[rezavoviv] push failed");
  for (const json& data : {json::array({"[RezavOviv] x"}), json::array({" [rezavoviv] x"}),
                           json::array({"plain", "[rezavoviv] x"}), json::array({42}), json::array({json::array()}),
                           json::array({json::object()})}) {
    EXPECT_EQ(console_diagnostic(data), std::nullopt) << data.dump();
  }
}

TEST(ConsoleDiagnostic, CutsAfter200CharactersNeverInsideOne) {
  std::string text = "[rezavoviv]";
  for (int i = 0; i < 239; ++i) text += "\xC3\xA9";  // 250 characters: é is two bytes
  const auto diagnostic = console_diagnostic(json::array({text}));
  ASSERT_TRUE(diagnostic);
  EXPECT_EQ(diagnostic->size(), 11u + 2 * 189);  // 11 ASCII characters, then 189 two-byte ones
}

TEST(ConsoleMessage, TheCallAsTheConsoleShowsItCutAfter2000Characters) {
  EXPECT_EQ(console_message(json::array()), std::nullopt);
  const struct {
    json data;
    std::string message;
  } cases[] = {
      {json::array({"Failed to flush application data before exit"}), "Failed to flush application data before exit"},
      {json::array({"complete_app_exit failed", "Command complete_app_exit not allowed by ACL"}),
       "complete_app_exit failed Command complete_app_exit not allowed by ACL"},
      {json::array({"state", {{"a", 1}, {"b", json::array({true, nullptr})}}, 2.5}), R"(state {"a":1,"b":[true,null]} 2.5)"},
      {json::array({""}), ""},
      {json::array({"two\nlines"}), "two\nlines"},
  };
  for (const auto& c : cases) EXPECT_EQ(console_message(c.data), c.message) << c.data.dump();

  std::string long_text;
  for (int i = 0; i < 3000; ++i) long_text += "\xC3\xA9";  // é, two bytes each
  const auto cut = console_message(json::array({long_text, "never reached"}));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 2u * MESSAGE_MAX_CHARS);
}

TEST(WebviewConsoleEvent, CountsArgumentsUnderItsOwnTarget) {
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(capture);
  emit_webview_console_event(base::log::Level::info, json::array());
  emit_webview_console_event(base::log::Level::warn, json::array({"[rezavoviv] sync", {{"e", 1}}}));
  base::log::set_subscriber(previous);

  const auto events = capture->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].target, WEBVIEW_CONSOLE_TARGET);
  EXPECT_EQ(events[0].name, "webview_console_event");
  ASSERT_EQ(events[0].fields.size(), 1u);
  EXPECT_EQ(std::get<std::uint64_t>(events[0].fields[0].value), 0u);
  EXPECT_EQ(events[1].level, base::log::Level::warn);
  ASSERT_EQ(events[1].fields.size(), 3u);
  EXPECT_EQ(events[1].fields[1].name, "message");
  EXPECT_EQ(std::get<std::string>(events[1].fields[1].value), R"([rezavoviv] sync {"e":1})");
  EXPECT_EQ(events[1].fields[2].name, "diagnostic");
  EXPECT_EQ(std::get<std::string>(events[1].fields[2].value), "[rezavoviv] sync");
  EXPECT_EQ(parse_console_level("TRACE"), base::log::Level::trace);
  EXPECT_EQ(parse_console_level("info"), std::nullopt);
}

}  // namespace
}  // namespace tracing
