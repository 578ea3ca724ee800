#include "detect/meeting_ax/analysis.hpp"
#include "detect/meeting_ax/scope.hpp"

#include "support.hpp"

#include <json/write.hpp>

#include <gtest/gtest.h>

namespace detect {
namespace {

using testing::fixture;
using testing::node;
using testing::shown;
using P = MeetingPlatform;

// The nodes of a native window with the scope marks the capture sets before reading it.
std::vector<AxNode> marked(P platform, std::vector<AxNode> nodes) {
  if (auto scope = locate_chat_scope_and_composer(platform, nodes)) mark_chat_scope(platform, scope->scope, nodes);
  return nodes;
}

TEST(ChatAnalysis, NativeZoomReadsOnlyTheChatScopeAndTheHistoryRows) {
  const auto nodes = marked(P::Zoom, fixture("zoom-native.json"));
  EXPECT_EQ(json::to_text(extract_chat_messages(P::Zoom, false, nodes)),
            R"([{"id":"ax-chat-Zoom|Bob|10:44 AM|see https://x.test/doc.|occurrence=1","platform":"zoom",)"
            R"("surface":"native","sender":"Bob","timestamp":"10:44 AM","direction":"incoming",)"
            R"("text":"see https://x.test/doc.","links":["https://x.test/doc"]},)"
            R"({"id":"ax-chat-Zoom|You|10:45 AM|thanks|occurrence=1","platform":"zoom","surface":"native",)"
            R"("sender":"You","timestamp":"10:45 AM","direction":"outgoing","text":"thanks","links":[]},)"
            R"({"id":"ax-chat-Zoom|Ana|10:42 AM|Hello from the row|occurrence=1","platform":"zoom",)"
            R"("surface":"native","sender":"Ana","timestamp":"10:42 AM","direction":"incoming",)"
            R"("text":"Hello from the row","links":[]}])");
  // Without the marks nothing in the window is read as chat.
  EXPECT_TRUE(extract_chat_messages(P::Zoom, false, fixture("zoom-native.json")).empty());
}

TEST(ChatAnalysis, MeetGroupsHeadersLinesAndPinnedLinks) {
  const auto messages = extract_chat_messages(P::GoogleMeet, true, fixture("meet-web.json"));
  EXPECT_EQ(json::to_text(messages),
            R"([{"id":"ax-chat-GoogleMeet|Ana|10:42 AM|hello everyone|cfhash=ff","platform":"googleMeet",)"
            R"("surface":"web","sender":"Ana","timestamp":"10:42 AM","direction":null,"text":"hello everyone",)"
            R"("links":[]},)"
            R"({"id":"ax-chat-GoogleMeet|Ana|10:42 AM|https://x.test/a|occurrence=1","platform":"googleMeet",)"
            R"("surface":"web","sender":"Ana","timestamp":"10:42 AM","direction":null,"text":"https://x.test/a",)"
            R"("links":["https://x.test/a"]},)"
            R"({"id":"ax-chat-GoogleMeet|||https://y.test/b|occurrence=1","platform":"googleMeet",)"
            R"("surface":"web","sender":null,"timestamp":null,"direction":null,"text":"https://y.test/b",)"
            R"("links":["https://y.test/b"]}])");
}

TEST(ChatAnalysis, PlatformFixtures) {
  struct Case {
    const char* fixture;
    P platform;
    bool web;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"teams-native.json",
       P::MicrosoftTeams,
       false,
       {"ax-chat-MicrosoftTeams|Carol|9:15 AM|see you|occurrence=1",
        "ax-chat-MicrosoftTeams|Dan|9:16 AM|notes https://n.test/x|occurrence=1"}},
      {"slack-native.json",
       P::Slack,
       false,
       {"ax-chat-Slack|Dan|4:05 PM|ship it|occurrence=1", "ax-chat-Slack|Fay|4:06 PM|looks good|occurrence=1"}},
      {"webex-native.json",
       P::Webex,
       false,
       {"ax-chat-Webex|Eve|3:30 PM|ok, thanks|occurrence=1", "ax-chat-Webex|You|3:31 PM|Hi all|occurrence=1"}},
      // Discord is never read, whatever its window holds.
      {"slack-native.json", P::Discord, false, {}},
      {"teams-native.json", P::Discord, true, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const auto& message : extract_chat_messages(c.platform, c.web, marked(c.platform, fixture(c.fixture))))
      ids.push_back(message.id);
    EXPECT_EQ(ids, c.ids) << c.fixture;
  }
  const auto webex = extract_chat_messages(P::Webex, false, fixture("webex-native.json"));
  ASSERT_EQ(webex.size(), 2u);
  EXPECT_EQ(webex[0].direction, MeetingChatDirection::Incoming);
  EXPECT_EQ(webex[1].direction, MeetingChatDirection::Outgoing);
}

TEST(ChatAnalysis, SlackIsReadOnlyWhileTheHuddleControlIsShown) {
  auto nodes = marked(P::Slack, fixture("slack-native.json"));
  nodes[1].name = "Leave";
  EXPECT_TRUE(extract_chat_messages(P::Slack, false, nodes).empty());
}

// Native Zoom nodes inside a marked scope, one message label each.
std::vector<AxNode> zoom_labels(const std::vector<std::pair<NodePath, std::string>>& labels) {
  std::vector<AxNode> nodes;
  for (const auto& [path, label] : labels) {
    auto n = node(path, "AXStaticText", label);
    n.zoom_scope_checked = n.in_zoom_chat_scope = true;
    nodes.push_back(std::move(n));
  }
  return testing::finished(std::move(nodes));
}

TEST(ChatAnalysis, DuplicatesAndIds) {
  auto nodes = zoom_labels({{{0}, "Ana, 10:00, hi"}, {{0, 0}, "Ana, 10:00, hi"}, {{1}, "Ana, 10:00, hi"},
                            {{2}, "hello"}, {{3}, "Ana, 10:00, hi"}});
  std::vector<std::string> ids;
  for (const auto& message : extract_chat_messages(P::Zoom, false, nodes)) ids.push_back(message.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"ax-chat-Zoom|Ana|10:00|hi|occurrence=1", "ax-chat-Zoom|Ana|10:00|hi|occurrence=2",
                                           "ax-chat-Zoom|Ana|10:00|hi|occurrence=3"}));
  nodes[2].id = 0xabc;
  nodes[4].id = 0x1;
  ids.clear();
  for (const auto& message : extract_chat_messages(P::Zoom, false, nodes)) ids.push_back(message.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"ax-chat-Zoom|Ana|10:00|hi|occurrence=1", "ax-chat-Zoom|Ana|10:00|hi|cfhash=abc",
                                           "ax-chat-Zoom|Ana|10:00|hi|cfhash=1"}));
}

TEST(ChatAnalysis, KeepsTheLastEightyMessages) {
  std::vector<std::pair<NodePath, std::string>> labels;
  for (std::uint64_t i = 0; i < 81; ++i) labels.push_back({{i}, "Ana, 10:00, message " + std::to_string(i)});
  const auto messages = extract_chat_messages(P::Zoom, false, zoom_labels(labels));
  ASSERT_EQ(messages.size(), kMaxChatMessages);
  EXPECT_EQ(messages.front().text, "message 1");
  EXPECT_EQ(messages.back().text, "message 80");
}

TEST(ChatAnalysis, WebSurfacesNeedAScopeAndSkipTheScopeElement) {
  // Teams on the web: the scope element's own label looks like a message but is never read.
  std::vector<AxNode> nodes = {shown(node({0}, "AXButton", "Hang up")),
                               node({1}, "AXGroup", "Ana Sent meeting chat Today at 9:00"),
                               node({1, 0}, "AXStaticText", "Meeting chat"),
                               node({1, 1}, "AXStaticText", "Bo Sent hi 9:01"),
                               shown(node({1, 2}, "AXTextField", "Type a message"))};
  nodes[4].editable = true;
  nodes = testing::finished(std::move(nodes));
  auto messages = extract_chat_messages(P::MicrosoftTeams, true, nodes);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "hi");
  EXPECT_EQ(messages[0].surface, MeetingSurface::Web);
  nodes[4].editable = false;  // no composer: no scope
  EXPECT_TRUE(extract_chat_messages(P::MicrosoftTeams, true, nodes).empty());
}

}  // namespace
}  // namespace detect
