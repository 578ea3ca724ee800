#include "detect/meeting_ax/labels.hpp"
#include "detect/meeting_ax/text.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

namespace detect {
namespace {

using testing::node;

TEST(Labels, FoldTrimsUnicodeWhiteSpaceAndLowersAsciiOnly) {
  EXPECT_EQ(fold_label("\xE3\x80\x80 Chat\xC2\xA0\n"), "chat");
  EXPECT_EQ(fold_label("ÄBC Chat"), "Äbc chat");
}

TEST(Labels, LabelTextsNeverIncludeTypedValues) {
  auto field = node({0}, "AXTextField");
  field.value = "chat";
  EXPECT_EQ(node_label_texts(field).size(), 0u);
  auto text = node({0}, "AXStaticText", "n");
  text.value = "v";
  text.help = "h";
  text.description = "d";
  const auto labels = node_label_texts(text);
  const std::vector<std::string_view> texts(labels.begin(), labels.end());
  EXPECT_EQ(texts, (std::vector<std::string_view>{"n", "d", "h", "v"}));
  text.editable = true;
  EXPECT_EQ(node_label_texts(text).size(), 3u);
}

TEST(Labels, ChatPanelVocabularies) {
  struct Case {
    MeetingPlatform platform;
    const char* label;
    bool panel;
  };
  const Case cases[] = {
      {MeetingPlatform::Zoom, "  Chat ", true},
      {MeetingPlatform::Zoom, "Chat with Anna", false},
      {MeetingPlatform::Zoom, "Meeting Chat (3)", true},
      {MeetingPlatform::GoogleMeet, "In-call messages", true},
      {MeetingPlatform::GoogleMeet, "Open in-call messages panel", true},
      {MeetingPlatform::GoogleMeet, "Chat", false},
      {MeetingPlatform::MicrosoftTeams, "Meeting chat", true},
      {MeetingPlatform::Slack, "Huddle thread in design", true},
      {MeetingPlatform::Webex, "Chat tab list, Everyone tab", true},
      {MeetingPlatform::Discord, "chat", false},
      {MeetingPlatform::Unknown, "meeting chat", false},
  };
  for (const auto& c : cases) {
    const auto n = node({0}, "AXGroup", c.label);
    EXPECT_EQ(is_chat_panel_label(c.platform, node_label_texts(n)), c.panel) << c.label;
    EXPECT_EQ(is_chat_panel_label(c.platform, {&n.name}), c.panel) << c.label;
  }
}

TEST(Labels, MessageTextNodes) {
  auto area = node({0}, "AXTextArea", "anything");
  EXPECT_TRUE(is_message_text_node(area));
  area.editable = true;
  EXPECT_FALSE(is_message_text_node(area));
  area.name = "  MESSAGE text ";
  EXPECT_TRUE(is_message_text_node(area));
  EXPECT_FALSE(is_message_text_node(node({0}, "AXStaticText", "message")));
  EXPECT_TRUE(is_message_text_node(node({0}, "AXStaticText", "Message text")));
}

TEST(Labels, ChatHistoryListNeedsTheZoomScopeMark) {
  auto cell = node({0}, "AXGroup");
  cell.automation_id = "ZMTextMessageCellView";
  EXPECT_FALSE(is_chat_history_list(cell));
  cell.zoom_scope_checked = true;
  EXPECT_TRUE(is_chat_history_list(cell));
  cell.automation_id = "zmtextmessagecellview";
  EXPECT_FALSE(is_chat_history_list(cell));
  auto list = node({0}, "AXTable", " Chat History ");
  list.zoom_scope_checked = true;
  EXPECT_TRUE(is_chat_history_list(list));
}

TEST(Labels, ComposerAndThreadOfAConversation) {
  auto field = node({0, 1}, "AXTextField", " Message to Design ");
  field.editable = true;
  EXPECT_TRUE(is_conversation_composer(field, "design"));
  EXPECT_FALSE(is_conversation_composer(field, "design "));
  field.name = "Message design";
  EXPECT_FALSE(is_conversation_composer(field, "design"));
  field.name = "Message to design";
  field.enabled = kAxDisabled;
  EXPECT_FALSE(is_conversation_composer(field, "design"));
  field.enabled = kAxEnabledUnknown;
  field.editable = false;
  EXPECT_FALSE(is_conversation_composer(field, "design"));

  for (const char* label : {"Thread in design", "thread in design (2 replies)", " THREAD IN DESIGN "})
    EXPECT_TRUE(is_thread_label(label, " Design ")) << label;
  for (const char* label : {"Thread in designers", "thread in design-team", "thread in design(2)"})
    EXPECT_FALSE(is_thread_label(label, "design")) << label;

  const auto container = node({0}, "AXLandmark", "Thread in design");
  EXPECT_TRUE(is_thread_container(container, field, "design"));
  EXPECT_FALSE(is_thread_container(node({0}, "AXButton", "Thread in design"), field, "design"));
  EXPECT_FALSE(is_thread_container(node({0, 1}, "AXGroup", "Thread in design"), field, "design"));
}

TEST(Labels, PinButtonWithinAPath) {
  const auto pin = node({1, 2}, "AXButton", "Pin message");
  EXPECT_TRUE(is_pin_message_button({1}, pin));
  EXPECT_FALSE(is_pin_message_button({2}, pin));
  EXPECT_FALSE(is_pin_message_button({1}, node({1, 2}, "AXLink", "Pin message")));
}

}  // namespace
}  // namespace detect
