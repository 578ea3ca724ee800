#include "detect/meeting_ax/parsing.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

namespace detect {
namespace {

using testing::node;
using P = MeetingPlatform;

MessageParts parts(std::string text, std::optional<std::string> sender, std::optional<std::string> time,
                   std::optional<MeetingChatDirection> direction = std::nullopt) {
  return MessageParts{std::move(text), std::move(sender), std::move(time), direction};
}

TEST(LabelParsing, ClockTimes) {
  for (const char* yes : {"9:05", "09:05:30", "12:00 am", " 7:45 PM ", "+7:05", "0:00", "23:59:59"})
    EXPECT_TRUE(is_clock_time(yes)) << yes;
  for (const char* no : {"24:00", "0:30 pm", "7:60", "7", "7:30am", "7::30", "1:2:3:4", "256:00", "7:-1", "+:30", ""})
    EXPECT_FALSE(is_clock_time(no)) << no;
}

TEST(LabelParsing, TrailingTimeSplit) {
  using Split = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(split_trailing_time(" Ana 10:42 AM "), (Split{{"Ana", "10:42 AM"}}));
  EXPECT_EQ(split_trailing_time("Ana Lee 10:42"), (Split{{"Ana Lee", "10:42"}}));
  EXPECT_EQ(split_trailing_time("10:42 AM"), Split{});
  EXPECT_EQ(split_trailing_time("Ana 10:42 Am"), Split{});
  EXPECT_EQ(split_trailing_time("Ana later"), Split{});
}

TEST(LabelParsing, ChromeSendersAndDirection) {
  for (const char* chrome : {"Chat", "TYPE A MESSAGE", "Type a message here please", "Continuous chat is turned off."})
    EXPECT_TRUE(is_chat_chrome(chrome)) << chrome;
  EXPECT_FALSE(is_chat_chrome(" chat"));
  for (const char* no : {"Recording started", "Zoom", "10:42", "Chat", "a\nb", ""}) EXPECT_FALSE(is_plausible_sender(no)) << no;
  EXPECT_TRUE(is_plausible_sender("Meeting"));
  EXPECT_FALSE(is_plausible_sender(std::string(121, 'a')));
  EXPECT_TRUE(is_plausible_sender(std::string(120, 'a')));

  EXPECT_EQ(direction_from_sender(P::Zoom, " You "), MeetingChatDirection::Outgoing);
  EXPECT_EQ(direction_from_sender(P::Webex, "Ana (You)"), MeetingChatDirection::Outgoing);
  EXPECT_EQ(direction_from_sender(P::Webex, "Ana"), MeetingChatDirection::Incoming);
  EXPECT_EQ(direction_from_sender(P::Slack, "me"), std::nullopt);
  EXPECT_EQ(direction_from_sender(P::Zoom, std::nullopt), std::nullopt);
}

TEST(LabelParsing, WhichNodeTextIsAMessage) {
  EXPECT_EQ(node_message_text(testing::finished({node({0}, "AXButton", "Send")})[0]), std::nullopt);
  EXPECT_EQ(node_message_text(testing::finished({node({0}, "AXButton", "Open chat")})[0]), std::nullopt);
  EXPECT_EQ(node_message_text(testing::finished({node({0}, "AXButton", "Send conversation")})[0]), "Send conversation");
  EXPECT_EQ(node_message_text(testing::finished({node({0}, "AXStaticText", "Chat about the budget")})[0]),
            "Chat about the budget");
  EXPECT_EQ(node_message_text(node({0}, "AXStaticText", "x")), std::nullopt);
  EXPECT_EQ(node_message_text(node({0}, "AXTextField", "hello")), std::nullopt);
  auto valued = node({0}, "AXStaticText", "name");
  valued.value = "  ";
  valued.help = "help";
  EXPECT_EQ(node_message_text(valued), "name");
  valued.value = "line one \xC2\xA0\n\n  line two";
  EXPECT_EQ(node_message_text(valued), "line one\nline two");
}

TEST(LabelParsing, PlatformLayouts) {
  using Parser = std::optional<MessageParts> (*)(std::string_view);
  struct Case {
    Parser parser;
    const char* label;
    std::optional<MessageParts> parts;
  };
  const std::vector<Case> cases = {
      {parse_zoom_label, "Alice, 10:42 AM, hello, world", parts("hello, world", "Alice", "10:42 AM")},
      {parse_zoom_label, "Alice to Everyone, 10:42 AM, hello", parts("hello", "Alice", "10:42 AM")},
      {parse_zoom_label, "Alice, hello there, 10:42", parts("hello there", "Alice", "10:42")},
      {parse_zoom_label, "Zoom, hello there, 10:42", parts("hello there", "Zoom", "10:42")},
      {parse_zoom_label, "Alice, 10:42, Type a message", std::nullopt},
      {parse_zoom_label, "From Bob to Everyone\nhi", parts("hi", "Bob", std::nullopt)},
      {parse_zoom_label, "From From Bob\n9:15\nhi\nthere", parts("hi\nthere", "Bob", "9:15")},
      {parse_zoom_label, "From Bob to Everyone", std::nullopt},
      {parse_zoom_label, "Bob\nhi", std::nullopt},
      {parse_teams_label, "Carol Sent see you Today at 9:15 AM.", parts("see you", "Carol", "9:15 AM")},
      {parse_teams_label, "Carol Sent docs Link https://x.test/a 9:15", parts("docs https://x.test/a", "Carol", "9:15")},
      {parse_teams_label, "Carol said hi 9:15", std::nullopt},
      {parse_teams_label, "Carol Sent hi\nthere 9:15", std::nullopt},
      {parse_slack_label, "Dan: ship it. 4:05 PM. 2 replies. edited.", parts("ship it", "Dan", "4:05 PM")},
      {parse_slack_label, "Dan: ship it. 4:05 PM. 2 new replies", std::nullopt},
      {parse_slack_label, "Dan: done. Today at 4:05 PM", parts("done", "Dan", "4:05 PM")},
      {parse_slack_label, "Dan 4:05 PM\nship it", parts("ship it", "Dan", "4:05 PM")},
      {parse_slack_label, "Zoom\n4:05\nship it", parts("ship it", "Zoom", "4:05")},
      {parse_webex_label, "Message from Eve, 3:30 PM, ok, thanks",
       parts("ok, thanks", "Eve", "3:30 PM", MeetingChatDirection::Incoming)},
      {parse_webex_label, "Message from You, to all, 3:30 PM, ok",
       parts("ok", "You", "3:30 PM", MeetingChatDirection::Outgoing)},
      {parse_webex_label, "Message from Eve, ok", std::nullopt},
      {parse_single_label_message, "Ana, hi there, 10:42", parts("hi there", "Ana", "10:42")},
      {parse_single_label_message, "hi there, 10:42", std::nullopt},
      {parse_single_label_message, "Ana 10:42\nhi\nthere", parts("hi\nthere", "Ana", "10:42")},
      {parse_single_label_message, "Ana\n10:42\nhi", parts("hi", "Ana", "10:42")},
      {parse_single_label_message, "Ana\nhi\n10:42", parts("hi", "Ana", "10:42")},
      {parse_single_label_message, "Ana\nType a message\n10:42", std::nullopt},
      {parse_single_label_message, "Recording started 10:42\nhi", std::nullopt},
      {parse_single_label_message, "Ana\nhi", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.parser(c.label), c.parts) << c.label;
}

}  // namespace
}  // namespace detect
