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
  ASSERT_EQ(events[1].fields.size(), 2u);
  EXPECT_EQ(events[1].fields[1].name, "diagnostic");
  EXPECT_EQ(std::get<std::string>(events[1].fields[1].value), "[rezavoviv] sync");
  EXPECT_EQ(parse_console_level("TRACE"), base::log::Level::trace);
  EXPECT_EQ(parse_console_level("info"), std::nullopt);
}

}  // namespace
}  // namespace tracing
