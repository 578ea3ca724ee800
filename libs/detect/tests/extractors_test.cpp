#include "detect/meeting_ax/extractors.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

namespace detect {
namespace {

using testing::node;

AxNode with_help(AxNode n, std::string help) {
  n.help = std::move(help);
  return n;
}

TEST(MessageCells, BodyFromMessageTextNodesAndTheOnePairInside) {
  const std::vector<AxNode> nodes = {node({0}, "AXRow"), node({0, 0}, "AXStaticText", "Ana 10:42 AM"),
                                     with_help(node({0, 1}, "AXTextArea"), "Hello"),
                                     with_help(node({0, 2}, "AXTextArea"), "World")};
  const auto draft = parse_message_cell(nodes, nodes[0]);
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->node, &nodes[2]);
  EXPECT_EQ(draft->parts, (MessageParts{"Hello\nWorld", "Ana", "10:42 AM", MeetingChatDirection::Incoming}));
}

TEST(MessageCells, FallBackToTheCellsOwnLabel) {
  struct Case {
    const char* body;
    const char* label;
    std::optional<std::pair<std::string, std::string>> sender_time;
  };
  const Case cases[] = {
      {"Hello there", "Hello there, sent by Ana, 10:42 AM", std::pair{"Ana", "10:42 AM"}},
      {"Hi, there", "Hi, there, sent by Ana, 10:42 AM", std::pair{"Ana", "10:42 AM"}},
      {"Hi, there", "Hi, there (edited), sent by Ana, 10:42 AM", std::pair{"Ana", "10:42 AM"}},
      {"Hi", "Hi, , sent by You, 9:00", std::pair{"You", "9:00"}},
      {"Hello", "Hello, Sent by Ana, 10:42 AM", std::pair{"Sent by Ana", "10:42 AM"}},
      {"Hello", "Other text, sent by Ana, 10:42 AM", std::nullopt},
  };
  for (const auto& c : cases) {
    // Two different pairs inside send the reading to the cell's own label.
    const std::vector<AxNode> nodes = {node({0}, "AXCell", c.label), node({0, 0}, "AXStaticText", "Bob 9:00"),
                                       node({0, 1}, "AXStaticText", "Cy 9:01"),
                                       with_help(node({0, 2}, "AXTextArea"), c.body)};
    const auto draft = parse_message_cell(nodes, nodes[0]);
    if (!c.sender_time) {
      EXPECT_FALSE(draft) << c.label;
      continue;
    }
    ASSERT_TRUE(draft) << c.label;
    EXPECT_EQ(draft->parts.sender, c.sender_time->first) << c.label;
    EXPECT_EQ(draft->parts.timestamp, c.sender_time->second) << c.label;
  }
}

TEST(MessageCells, CandidatesWithinTheRoot) {
  const std::vector<AxNode> nodes = {
      node({}, "AXWindow"),
      node({0}, "AXGroup", "Hello, sent by Ana, 10:42 AM"),
      with_help(node({0, 0}, "AXTextArea"), "Hello"),
      node({1}, "AXGroup", "Hi, sent by Ana, 10:43 AM, Press Enter key to enter the group"),
      with_help(node({1, 0}, "AXTextArea"), "Hi"),
      node({2}, "AXRow", "Yo, sent by Bo, 10:44 AM"),
      with_help(node({2, 0}, "AXTextArea"), "Yo"),
  };
  const auto drafts = message_cells(nodes, {});
  ASSERT_EQ(drafts.size(), 2u);
  EXPECT_EQ(drafts[0].parts.text, "Hi");
  EXPECT_EQ(drafts[1].parts.text, "Yo");
  EXPECT_TRUE(message_cells(nodes, {3}).empty());
}

TEST(RowMessages, NameHoldsSenderAndTimeHelpTheBody) {
  auto row = [](NodePath path, std::string help, bool checked = true) {
    auto n = with_help(node(std::move(path), "AXRow", "Ana 10:42 AM"), std::move(help));
    n.zoom_scope_checked = checked;
    return n;
  };
  const std::vector<AxNode> nodes = {row({0}, "root row"), row({0, 0}, "Hello"), row({0, 1}, "Type a message"),
                                     row({0, 2}, "unchecked", false), row({0, 3}, "Bye")};
  const auto drafts = row_messages(nodes, {0});
  ASSERT_EQ(drafts.size(), 2u);
  EXPECT_EQ(drafts[0].parts, (MessageParts{"Hello", "Ana", "10:42 AM", std::nullopt}));
  EXPECT_EQ(drafts[1].parts.text, "Bye");
}

TEST(TimestampAnchored, SenderBlockTimeAndBody) {
  // root [0]; message block [0,0,k]: k=0 sender, k=1 time first child, k=2 body.
  auto blocks = [](std::vector<AxNode> sender_block) {
    std::vector<AxNode> nodes = {node({0}, "AXGroup"), node({0, 0}, "AXGroup")};
    for (auto& n : sender_block) nodes.push_back(std::move(n));
    for (auto n : {node({0, 0, 1}, "AXGroup"), node({0, 0, 1, 0}, "AXStaticText", "10:42"),
                   node({0, 0, 2}, "AXGroup"), node({0, 0, 2, 0}, "AXStaticText", "hello"),
                   node({0, 0, 2, 1}, "AXStaticText", "hello"), with_help(node({0, 0, 2, 2}, "AXLink", "doc"), "https://d.test")})
      nodes.push_back(std::move(n));
    return nodes;
  };
  const auto plain = blocks({node({0, 0, 0}, "AXStaticText", "Ana")});
  auto drafts = timestamp_anchored_messages(plain, {0});
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].parts, (MessageParts{"hello https://d.test", "Ana", "10:42", std::nullopt}));
  EXPECT_EQ(drafts[0].node->path, (NodePath{0, 0, 2, 0}));

  const auto two_names = blocks({node({0, 0, 0}, "AXStaticText", "Ana"), node({0, 0, 0, 0}, "AXStaticText", "Bo")});
  drafts = timestamp_anchored_messages(two_names, {0});
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].parts.sender, std::nullopt);

  // A time stamp that is not its block's first child anchors nothing.
  auto second_child = plain;
  second_child[4].path = {0, 0, 1, 1};
  EXPECT_TRUE(timestamp_anchored_messages(second_child, {0}).empty());
}

TEST(TimestampAnchored, ATimeInTheBlockBeforeTheSenderLeavesNoSender) {
  const std::vector<AxNode> nodes = {
      node({0, 0, 0}, "AXStaticText", "9:00"), node({0, 0, 1}, "AXStaticText", "Ana"),
      node({0, 0, 2, 0}, "AXStaticText", "10:42"), node({0, 0, 3, 0}, "AXStaticText", "hello")};
  EXPECT_EQ(sender_before_time(nodes, {0, 0}, 1), std::nullopt);
  EXPECT_EQ(sender_before_time(nodes, {0, 0}, 0), std::nullopt);  // "9:00" is no sender
  const auto drafts = timestamp_anchored_messages(nodes, {});
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].parts.sender, std::nullopt);
}

}  // namespace
}  // namespace detect
