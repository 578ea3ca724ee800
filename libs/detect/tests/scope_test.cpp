#include "detect/meeting_ax/scope.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

namespace detect {
namespace {

using testing::node;
using testing::shown;
using P = MeetingPlatform;

AxNode composer(NodePath path, std::string name) {
  auto n = shown(node(std::move(path), "AXTextField", std::move(name)));
  n.editable = true;
  return n;
}

TEST(ChatScope, ComposerVocabulariesAndTheWebexPrompt) {
  struct Case {
    P platform;
    const char* label;
    bool passes;
  };
  const Case cases[] = {{P::Zoom, "Message to Ana", true},       {P::Zoom, "Type message here...", true},
                        {P::GoogleMeet, "Send a message", true}, {P::GoogleMeet, "Message everyone", false},
                        {P::MicrosoftTeams, "Type a new message", true}, {P::Slack, "Message to design", true},
                        {P::Webex, "Write a message to Ana", true},      {P::Discord, "Message everyone", false}};
  for (const auto& c : cases) EXPECT_EQ(is_chat_composer(c.platform, composer({0}, c.label)), c.passes) << c.label;
  auto hidden = composer({0}, "Send a message");
  hidden.bounds.reset();
  EXPECT_FALSE(is_chat_composer(P::GoogleMeet, hidden));
  auto prompt = shown(node({0}, "AXStaticText", "Write a message to everyone. Press Shift + Enter for new line"));
  EXPECT_TRUE(is_chat_composer(P::Webex, prompt));
  EXPECT_FALSE(is_chat_composer(P::Zoom, prompt));
}

TEST(ChatScope, NoCallNoScopeAndTwoComposersNoScope) {
  const std::vector<AxNode> in_call = {shown(node({0}, "AXButton", "Leave")), node({1}, "AXGroup", "Meeting chat"),
                                       composer({1, 0}, "Message everyone")};
  EXPECT_EQ(locate_chat_scope_and_composer(P::Zoom, in_call), (ChatScope{{1}, {1, 0}}));
  auto no_call = in_call;
  no_call[0].name = "Join";
  EXPECT_FALSE(locate_chat_scope_and_composer(P::Zoom, no_call));
  auto two = in_call;
  two.push_back(composer({1, 1}, "Message everyone"));
  EXPECT_FALSE(locate_chat_scope_and_composer(P::Zoom, two));
  EXPECT_FALSE(locate_chat_scope_and_composer(P::Discord, in_call));
}

TEST(ChatScope, RuleBNeedsOneSharedPrefixWithinReachElseRuleC) {
  // The composer at [0,1,0]; chat-panel texts near it (not containers, so rule A finds nothing).
  auto window = [](std::vector<AxNode> extra) {
    std::vector<AxNode> nodes = {shown(node({5}, "AXButton", "Leave")), node({0}, "AXGroup"),
                                 node({0, 0}, "AXStaticText", "Chat"), composer({0, 1, 0}, "Message everyone")};
    for (auto& n : extra) nodes.push_back(std::move(n));
    return nodes;
  };
  EXPECT_EQ(locate_chat_scope_and_composer(P::Zoom, window({}))->scope, (NodePath{0}));
  // A second label giving the same prefix changes nothing; one giving another prefix leaves two.
  EXPECT_EQ(locate_chat_scope_and_composer(P::Zoom, window({node({0, 2}, "AXStaticText", "chat")}))->scope,
            (NodePath{0}));
  const auto split = window({node({0, 1, 1}, "AXStaticText", "Chat")});
  EXPECT_FALSE(locate_chat_scope_and_composer(P::Zoom, split));
  // Rule C: a unique message list container settles it.
  auto with_list = split;
  with_list.push_back(node({0, 1, 2}, "AXList", "Chat message list"));
  EXPECT_EQ(locate_chat_scope_and_composer(P::Zoom, with_list)->scope, (NodePath{0, 1}));
  // A label seven steps away does not count (six would).
  const auto far = std::vector<AxNode>{shown(node({5}, "AXButton", "Leave")), node({0, 0, 0, 0, 0, 0}, "AXStaticText", "Chat"),
                                       composer({0, 1, 0}, "Message everyone")};
  EXPECT_FALSE(locate_chat_scope_and_composer(P::Zoom, far));
}

TEST(ChatScope, TeamsPassesTheCallGateThroughItsControls) {
  std::vector<AxNode> nodes = {shown(node({0}, "AXButton", "Leave")), node({1}, "AXGroup", "Meeting chat"),
                               composer({1, 0}, "Type a message")};
  EXPECT_TRUE(locate_chat_scope_and_composer(P::MicrosoftTeams, nodes));
  nodes[1].name = "Chat";
  EXPECT_FALSE(locate_chat_scope_and_composer(P::MicrosoftTeams, nodes));
  nodes.push_back(node({2}, "AXToolbar", "Calling controls"));
  nodes[1].name = "Meeting chat";
  nodes[1].role = "AXLandmark";
  EXPECT_TRUE(locate_chat_scope_and_composer(P::MicrosoftTeams, nodes));
}

TEST(ChatScope, ContextIdsHashSlugAndItems) {
  // Checked against an independent FNV-1a over "zoom" 0xFF "window:1" 0xFF.
  EXPECT_EQ(hash_chat_context("zoom", {"window:1"}), "zoom:56fc2e7d82d3bda7");
  EXPECT_NE(hash_chat_context("zoom", {"a", "b"}), hash_chat_context("zoom", {"ab"}));
  EXPECT_NE(hash_chat_context("zoom", {"a"}), hash_chat_context("slack", {"a"}));

  auto nodes = testing::finished({node({}, "AXWindow"), shown(node({0}, "AXButton", "Leave")),
                                  node({1}, "AXGroup", "Meeting chat"), composer({1, 0}, "Message everyone")});
  EXPECT_FALSE(native_chat_context_id(P::Zoom, nodes));  // no ids
  for (auto& n : nodes) n.id = ax_node_id(42, n);
  const auto id = native_chat_context_id(P::Zoom, nodes);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, hash_chat_context("zoom", {"window:" + hex_id(*nodes[0].id), "scope:" + hex_id(*nodes[2].id),
                                            "composer:" + hex_id(*nodes[3].id)}));
  nodes[3].name = "Message to everyone";
  nodes[3].id = ax_node_id(42, nodes[3]);
  EXPECT_NE(native_chat_context_id(P::Zoom, nodes), id);
}

TEST(ChatScope, MarksOnlyForNativeZoomAndSlack) {
  auto nodes = testing::finished({node({}, "AXWindow"), node({1}, "AXGroup"), node({1, 0}, "AXRow"), node({2}, "AXRow")});
  auto zoom = nodes;
  mark_chat_scope(P::Zoom, {1}, zoom);
  for (const auto& n : zoom) EXPECT_TRUE(n.zoom_scope_checked);
  EXPECT_EQ((std::vector<bool>{zoom[0].in_zoom_chat_scope, zoom[1].in_zoom_chat_scope, zoom[2].in_zoom_chat_scope,
                               zoom[3].in_zoom_chat_scope}),
            (std::vector<bool>{false, true, true, false}));
  auto teams = nodes;
  mark_chat_scope(P::MicrosoftTeams, {1}, teams);
  EXPECT_EQ(teams, nodes);
}

}  // namespace
}  // namespace detect
