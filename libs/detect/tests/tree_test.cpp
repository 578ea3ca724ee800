#include "detect/meeting_ax/tree.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

namespace detect {
namespace {

using testing::node;

std::vector<NodePath> paths(const NodeRefs& refs) {
  std::vector<NodePath> out;
  for (const auto* ref : refs) out.push_back(ref->path);
  return out;
}

TEST(NodeTree, PathSelection) {
  const std::vector<AxNode> nodes = {node({}, "AXWindow"), node({0}, "AXGroup"), node({0, 1}, "AXRow"),
                                     node({1}, "AXGroup")};
  EXPECT_EQ(paths(strict_descendants(nodes, nodes[1])), (std::vector<NodePath>{{0, 1}}));
  EXPECT_EQ(paths(subtree_nodes(nodes, {0})), (std::vector<NodePath>{{0}, {0, 1}}));
  EXPECT_EQ(paths(strict_descendants(nodes, nodes[0])), (std::vector<NodePath>{{0}, {0, 1}, {1}}));
  EXPECT_EQ(common_path_prefix({0, 2, 1}, {0, 2, 3, 4}), (NodePath{0, 2}));
  EXPECT_EQ(common_path_prefix({1}, {2}), NodePath{});
}

TEST(NodeTree, DropEnclosingDrafts) {
  const auto outer = node({0, 3}, "AXRow");
  auto kept_after = [&](std::vector<NodePath> given) {
    std::vector<MessageDraft> drafts = {{&outer, {}}};
    drop_enclosing_drafts(drafts, given);
    return drafts.size();
  };
  EXPECT_EQ(kept_after({{0, 3, 1}}), 0u);
  EXPECT_EQ(kept_after({{0, 3}}), 1u);
  EXPECT_EQ(kept_after({{0, 4}}), 1u);
}

TEST(NodeTree, NodeAndFragmentTexts) {
  auto n = node({0}, "AXStaticText", "Type a message");
  n.value = " ";
  n.help = "hello";
  EXPECT_EQ(node_text(n), "hello");
  auto link = node({0}, "AXLink", "docs");
  link.help = "https://docs.test/a";
  EXPECT_EQ(message_fragment_text(link), "https://docs.test/a");
  link.help = "HTTPS://docs.test/a";
  EXPECT_EQ(message_fragment_text(link), std::nullopt);
  EXPECT_EQ(message_fragment_text(node({0}, "AXStaticText", "Pin message")), std::nullopt);
  EXPECT_EQ(message_fragment_text(node({0}, "AXStaticText", "Hover over a message to pin it")), std::nullopt);
  EXPECT_EQ(message_fragment_text(node({0}, "AXStaticText", "hello")), "hello");
}

TEST(NodeTree, Splitting) {
  EXPECT_EQ(split_trimmed(", sent by Ana, 10:42 AM", ", "),
            (std::vector<std::string_view>{"", "sent by Ana", "10:42 AM"}));
  EXPECT_EQ(split_trimmed("a, ", ", "), (std::vector<std::string_view>{"a", ""}));
  EXPECT_EQ(split_lines_trimmed(" a \n\n b\n"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(split_lines_trimmed_copies("x\ny"), (std::vector<std::string>{"x", "y"}));
}

TEST(NodeTree, Links) {
  struct Case {
    const char* text;
    std::vector<std::string> links;
  };
  const std::vector<Case> cases = {
      {"see (https://a.test/x).", {"https://a.test/x"}},
      {"HTTPS://a.test", {}},
      {"https://", {"https://"}},
      {"http:/", {}},
      {"go\xC2\xA0https://a.test then \"http://b.test\"", {"https://a.test", "http://b.test"}},
      {"two  spaces https://c.test, [https://d.test]", {"https://c.test", "https://d.test"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_links(c.text), c.links) << c.text;
}

}  // namespace
}  // namespace detect
