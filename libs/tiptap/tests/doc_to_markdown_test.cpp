#include "tiptap/doc_to_markdown.hpp"
#include "tiptap/markdown_to_doc.hpp"

#include <gtest/gtest.h>
#include <json/write.hpp>

#include <string>

namespace {

using Json = nlohmann::json;

std::string written(std::string_view doc_json) {
  auto markdown = tiptap::editor_doc_to_markdown(Json::parse(doc_json));
  return markdown ? *markdown : "error: " + markdown.error();
}

std::string para(const std::string& inline_json) { return R"({"type":"paragraph","content":[)" + inline_json + "]}"; }
std::string doc(const std::string& blocks) { return R"({"type":"doc","content":[)" + blocks + "]}"; }
std::string text(const std::string& value, const std::string& marks = "") {
  return R"({"type":"text","text":")" + value + "\"" + (marks.empty() ? "" : R"(,"marks":[)" + marks + "]") + "}";
}
std::string item(const std::string& type, const std::string& attrs, const std::string& blocks) {
  return R"({"type":")" + type + "\"" + (attrs.empty() ? "" : R"(,"attrs":)" + attrs) + R"(,"content":[)" + blocks + "]}";
}

TEST(EditorDocToMarkdown, WritesEachNode) {
  const std::string task_list = R"({"type":"taskList","content":[)" +
                                item("taskItem", R"({"checked":true})", para(text("done"))) + "," +
                                item("taskItem", R"({"checked":false})", para(text("open"))) + "," +
                                item("taskItem", "", para(text("plain"))) + "]}";
  struct Case {
    std::string doc;
    std::string markdown;
  };
  const Case cases[] = {
      {R"({"type":"doc"})", ""},
      {"[1,2]", ""},
      {doc(""), ""},
      {doc(task_list), "- [x] done\n- [ ] open\n- plain\n"},
      // A task list inside a task item: checkboxes on the nested lines, in order.
      {doc(R"({"type":"taskList","content":[)" +
           item("taskItem", R"({"checked":false})", para(text("outer")) + "," + task_list) + "]}"),
       "- [ ] outer\n  - [x] done\n  - [ ] open\n  - plain\n"},
      // A fenced line that looks like an item takes no checkbox.
      {doc(R"({"type":"codeBlock","content":[{"type":"text","text":"- item\n1. first"}]},)" + task_list),
       "```\n- item\n1. first\n```\n\n- [x] done\n- [ ] open\n- plain\n"},
      // Backslashes in code stay; outside code, one before punctuation is not written.
      {doc(R"({"type":"codeBlock","attrs":{"language":"re"},"content":[{"type":"text","text":"\\d+\\.\\\\"}]},)" +
           para(text("a \\\\d \\\\. c \\\\\\\\ ") + "," + text("\\\\.\\\\\\\\", R"({"type":"code"})"))),
       "```re\n\\d+\\.\\\\\n```\n\na \\d \\. c \\\\ `\\.\\\\`\n"},
      {doc(R"({"type":"bulletList","content":[)" + item("taskItem", R"({"checked":true})", para(text("lost"))) + "," +
           item("listItem", "", para(text("kept"))) + R"(]},{"type":"taskList","content":[)" +
           item("listItem", "", para(text("lost"))) + "," + item("taskItem", R"({"checked":true})", para(text("kept"))) + "]}"),
       "- kept\n\n* [x] kept\n"},
      {doc(R"({"type":"orderedList","attrs":{"start":9},"content":[)" + item("listItem", "", para(text("a"))) + "," +
           item("listItem", "", para(text("b")) + "," + para(text("c"))) + "]}"),
       "9. a\n10. b\n\n    c\n"},
      {doc(R"({"type":"orderedList","attrs":{"start":-2},"content":[)" + item("listItem", "", para(text("a"))) + "]}"),
       "1. a\n"},
      // The first mark is the outermost; a code mark counts only before anything wraps the text.
      {doc(para(text("x", R"({"type":"bold"},{"type":"italic"})")) + "," + para(text("y", R"({"type":"italic"},{"type":"bold"})"))),
       "***x***\n\n***y***\n"},
      {doc(para(text("b", R"({"type":"strong"},{"type":"em"},{"type":"strike"})"))), "***~~b~~***\n"},
      {doc(para(text("c", R"({"type":"code"},{"type":"bold"})")) + "," + para(text("d", R"({"type":"bold"},{"type":"code"})"))),
       "**c**\n\n**`d`**\n"},
      {doc(para(text("a", R"({"type":"link","attrs":{"href":"a"}})"))), "[a](a)\n"},
      {doc(para(text("https://x.example", R"({"type":"link","attrs":{"href":"https://x.example"}})"))),
       "<https://x.example>\n"},
      {doc(para(text("go", R"({"type":"link","attrs":{"href":"https://x.example/a b","title":"T \"q\""}})"))),
       "[go](<https://x.example/a b> \"T \\\"q\\\"\")\n"},
      {doc(para(R"({"type":"mention-@","attrs":{"id":"7","type":"session","label":"Weekly"}})")),
       "<mention data-id=\"7\" data-type=\"session\" data-label=\"Weekly\"></mention>\n"},
      {doc(para(R"({"type":"mention-person","attrs":{"id":7}})")), "<mention data-id=\"\" data-type=\"\" data-label=\"\"></mention>\n"},
      {doc(R"({"type":"heading","attrs":{"level":2},"content":[)" + text("h") + "]}"), "## h\n"},
      {doc(R"({"type":"heading","attrs":{"level":2.0},"content":[)" + text("h") + "]}"), "# h\n"},
      {doc(R"({"type":"heading","attrs":{"level":-1},"content":[)" + text("h") + "]}"), "# h\n"},
      {doc(R"({"type":"heading"})"), "#\n"},
      {doc(R"({"type":"blockquote","content":[)" + para(text("a")) + "," + para(text("b")) + R"(]},{"type":"horizontalRule"})"),
       "> a\n>\n> b\n\n***\n"},
      {doc(para(text("a") + R"(,{"type":"hardBreak"},)" + text("b") + R"(,{"type":"hardBreak"})")), "a\\\nb\n"},
      {doc(para(R"({"type":"image","attrs":{"src":"p.png","alt":"A","title":"t"}})")), "![A](p.png \"t\")\n"},
      {doc(R"({"type":"codeBlock","content":[{"type":"text","text":"``` x\n   ````\n"}]})"), "`````\n``` x\n   ````\n\n`````\n"},
      {doc(R"({"type":"fileAttachment","attrs":{"id":"f"}},)" + para(text("after"))), "after\n"},
      {doc(text("loose", R"({"type":"bold"})") + R"(,{"type":"image","attrs":{"src":"i.png"}})"), "loose\n\n![](i.png)\n"},
      {doc(para(text("~strike~ &amp; Q&A"))), "\\~strike\\~ \\&amp; Q&A\n"},
  };
  for (const Case& each : cases) EXPECT_EQ(written(each.doc), each.markdown) << each.doc;
}

TEST(EditorDocToMarkdown, MentionReadsBackAsTheSameMention) {
  const std::string mention = R"({"attrs":{"id":"7","label":"Weekly","type":"session"},"type":"mention-@"})";
  auto markdown = tiptap::editor_doc_to_markdown(Json::parse(doc(para(mention))));
  ASSERT_TRUE(markdown);
  auto back = tiptap::markdown_to_editor_doc(*markdown);
  ASSERT_TRUE(back);
  EXPECT_EQ(json::to_text(*back), R"({"content":[{"content":[)" + mention + R"(],"type":"paragraph"}],"type":"doc"})");
}

// Notes that use every node and mark markdown converts to; each survives markdown -> doc -> markdown -> doc.
const char* const kRoundTripNotes[] = {
    "# Weekly sync\n\nPlain text with *italic*, **bold**, ~~gone~~, `code` and a [link](https://a.example \"Title\").\n"
    "Second line\\\nafter a hard break.\n",
    "## Tasks\n\n- [x] done\n- [ ] open\n  - [x] nested done\n- not a task\n\n1. one\n2. two\n\n3. three\n4. four\n",
    "- a\n- b\n\n* after\n\n-\n- > quoted in an item\n\n> quote\n>\n> > deeper\n\n***\n\n```js first\nlet a = \"\\\\d\\\\.\";\n\n```\n\n```\n```\n",
    "Mention <mention data-id=\"7\" data-type=\"session\" data-label=\"Weekly\"></mention> here, ![img *a*](p.png \"t\") "
    "<https://x.example> www.y.example and `` a`b `` ***both***.\n",
    "1. item\n\n   ```py\n   x = 1\n\n   y = 2\n   ```\n2. other\n   - sub\n\n   para\n\n###### six\n\n#\n",
    "- [ ] \n- [x] > quoted task\n- [ ] \n  > quote in a task\n- [x] text\n\n  ```\n  code\n  ```\n",
    "Q&A &amp; ~tilde~ and a\\b, 2 * 3 and snake_case_name.\n",
        "A [`code link`](https://c.example) and a ~~strike with `code`~~ and path C:\\Users\\a.\n",
};

TEST(EditorDocToMarkdown, StopsAtTheMarkdownNestingLimit) {
  Json node = Json::parse(para(text("deep")));
  for (int level = 0; level < 5'000; ++level) node = Json{{"type", "blockquote"}, {"content", Json::array({std::move(node)})}};
  auto markdown = tiptap::editor_doc_to_markdown(Json{{"type", "doc"}, {"content", Json::array({std::move(node)})}});
  ASSERT_TRUE(markdown);
  std::string quotes;  // 100 levels, the innermost empty
  for (int level = 1; level < 100; ++level) quotes += "> ";
  EXPECT_EQ(*markdown, quotes + ">\n");
}

// Marks of one text node are listed innermost first when read and written outermost first, so a
// node with two marks comes back with them in the other order (the editor sorts marks itself).
TEST(EditorDocToMarkdown, RoundTripReversesTheOrderOfNestedMarks) {
  auto first = tiptap::markdown_to_editor_doc("**bold *and italic***");
  ASSERT_TRUE(first);
  auto markdown = tiptap::editor_doc_to_markdown(*first);
  ASSERT_TRUE(markdown);
  EXPECT_EQ(*markdown, "***bold and italic***\n");
  auto second = tiptap::markdown_to_editor_doc(*markdown);
  ASSERT_TRUE(second);
  EXPECT_EQ(json::to_text((*first)["content"][0]["content"][0]["marks"]), R"([{"type":"italic"},{"type":"bold"}])");
  EXPECT_EQ(json::to_text((*second)["content"][0]["content"][0]["marks"]), R"([{"type":"bold"},{"type":"italic"}])");
}

TEST(EditorDocToMarkdown, RoundTripKeepsTheDocument) {
  for (const char* note : kRoundTripNotes) {
    auto first = tiptap::markdown_to_editor_doc(note);
    ASSERT_TRUE(first) << note;
    auto markdown = tiptap::editor_doc_to_markdown(*first);
    ASSERT_TRUE(markdown) << note;
    auto second = tiptap::markdown_to_editor_doc(*markdown);
    ASSERT_TRUE(second) << *markdown;
    EXPECT_EQ(json::to_text(*second), json::to_text(*first)) << note << "\n---\n" << *markdown;
  }
}

}  // namespace
