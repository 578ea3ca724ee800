#include "tiptap/markdown_to_doc.hpp"

#include <buffer/markdown.hpp>
#include <gtest/gtest.h>
#include <json/write.hpp>

#include <string>

namespace {

std::string converted(std::string_view markdown) {
  auto doc = tiptap::markdown_to_editor_doc(markdown);
  return doc ? json::to_text(*doc) : "error: " + doc.error();
}

// A paragraph or list item body with the given inline JSON.
std::string doc(const std::string& blocks) { return R"({"content":[)" + blocks + R"(],"type":"doc"})"; }

TEST(MarkdownToEditorDoc, ConvertsEachConstruct) {
  const std::string task_item_done =
      R"({"attrs":{"checked":true},"content":[{"content":[{"text":"done","type":"text"}],"type":"paragraph"}],"type":"taskItem"})";
  const std::string task_item_plain =
      R"({"attrs":{"checked":false},"content":[{"content":[{"text":"plain","type":"text"}],"type":"paragraph"}],"type":"taskItem"})";
  const std::string mention =
      R"({"attrs":{"id":"7","label":"Weekly","type":"session"},"type":"mention-@"})";
  struct Case {
    std::string markdown;
    std::string expected;
  };
  const Case cases[] = {
      {"", doc("")},
      {"  \n\n \t\n", doc("")},
      {"#", doc(R"({"attrs":{"level":1},"type":"heading"})")},
      {"Title\n---", doc(R"({"attrs":{"level":2},"content":[{"text":"Title","type":"text"}],"type":"heading"})")},
      {"- [x] done\n- plain", doc(R"({"content":[)" + task_item_done + "," + task_item_plain + R"(],"type":"taskList"})")},
      {"- [ ] plain", doc(R"({"content":[)" + task_item_plain + R"(],"type":"taskList"})")},
      {"3. a\n4. b",
       doc(R"({"attrs":{"start":3},"content":[{"content":[{"content":[{"text":"a","type":"text"}],"type":"paragraph"}],"type":"listItem"},)"
           R"({"content":[{"content":[{"text":"b","type":"text"}],"type":"paragraph"}],"type":"listItem"}],"type":"orderedList"})")},
      {"-", doc(R"({"content":[{"content":[{"type":"paragraph"}],"type":"listItem"}],"type":"bulletList"})")},
      {"- > q",
       doc(R"({"content":[{"content":[{"type":"paragraph"},{"content":[{"content":[{"text":"q","type":"text"}],"type":"paragraph"}],"type":"blockquote"}],"type":"listItem"}],"type":"bulletList"})")},
      {"[`x()`](https://a.example)", doc(R"j({"content":[{"marks":[{"type":"code"}],"text":"x()","type":"text"}],"type":"paragraph"})j")},
      {"[a *b*](https://a.example \"T\")",
       doc(R"({"content":[{"marks":[{"type":"italic"},{"attrs":{"href":"https://a.example","title":"T"},"type":"link"}],"text":"a b","type":"text"}],"type":"paragraph"})")},
      {"<https://a.example>",
       doc(R"({"content":[{"marks":[{"attrs":{"href":"https://a.example"},"type":"link"}],"text":"https://a.example","type":"text"}],"type":"paragraph"})")},
      {"see www.a.example now",
       doc(R"({"content":[{"text":"see ","type":"text"},{"marks":[{"attrs":{"href":"http://www.a.example"},"type":"link"}],"text":"www.a.example","type":"text"},{"text":" now","type":"text"}],"type":"paragraph"})")},
      {"```\n```", doc(R"({"type":"codeBlock"})")},
      {"```js extra words\nlet a;\n\n```",
       doc(R"({"attrs":{"language":"js"},"content":[{"text":"let a;\n","type":"text"}],"type":"codeBlock"})")},
      {"    indented\n", doc(R"({"content":[{"text":"indented","type":"text"}],"type":"codeBlock"})")},
      {"a\nb", doc(R"({"content":[{"text":"a\nb","type":"text"}],"type":"paragraph"})")},
      {"a [b\nc", doc(R"({"content":[{"text":"a [b\nc","type":"text"}],"type":"paragraph"})")},
      {"a  \nb", doc(R"({"content":[{"text":"a","type":"text"},{"type":"hardBreak"},{"text":"b","type":"text"}],"type":"paragraph"})")},
      {"**bold *and italic***",
       doc(R"({"content":[{"marks":[{"type":"italic"},{"type":"bold"}],"text":"bold and italic","type":"text"}],"type":"paragraph"})")},
      {"~~gone `x`~~", doc(R"({"content":[{"marks":[{"type":"code"}],"text":"gone x","type":"text"}],"type":"paragraph"})")},
      {"![alt *x*](p.png \"t\") ![](q.png)",
       doc(R"({"content":[{"attrs":{"alt":"alt x","src":"p.png","title":"t"},"type":"image"},{"text":" ","type":"text"},{"attrs":{"src":"q.png"},"type":"image"}],"type":"paragraph"})")},
      {"&amp; \\*x\\*", doc(R"({"content":[{"text":"& *x*","type":"text"}],"type":"paragraph"})")},
      {"> q\n\n***", doc(R"({"content":[{"content":[{"text":"q","type":"text"}],"type":"paragraph"}],"type":"blockquote"},{"type":"horizontalRule"})")},
      // Tables, footnotes and reference definitions vanish; a footnote reference is dropped from its text.
      {"| a | b |\n|---|---|\n| 1 | 2 |", doc("")},
      {"text[^1]\n\n[^1]: note", doc(R"({"content":[{"text":"text","type":"text"}],"type":"paragraph"})")},
      {"[ref]: https://a.example", doc("")},
      {"<div>html</div>", doc("")},
      {"a <b>bold</b>", doc(R"({"content":[{"text":"a ","type":"text"},{"text":"bold","type":"text"}],"type":"paragraph"})")},
      // Mentions, inline and as a block; only the exact lower-case tag followed by a space counts.
      {R"(<mention data-id="7" data-type="session" data-label="Weekly"></mention>)",
       doc(R"({"content":[)" + mention + R"(],"type":"paragraph"})")},
      {"<mention data-id=\"7\" data-type=\"session\" data-label=\"Weekly\">\n</mention>", doc(mention)},
      {R"(<mention data-id="7"></mention>)",
       doc(R"({"content":[{"attrs":{"id":"7","label":"","type":""},"type":"mention-@"}],"type":"paragraph"})")},
      {R"(<mentiondata-id="7"></mention>)",
       doc(R"({"content":[{"text":"<mentiondata-id=\"7\">","type":"text"}],"type":"paragraph"})")},
      {R"(<Mention data-id="7" data-type="session" data-label="Weekly"></Mention>)", doc(R"({"type":"paragraph"})")},
      {R"(<mention data-id='7' data-type='session' data-label='Weekly'></mention>)",
       doc(R"({"content":[{"attrs":{"id":"","label":"","type":""},"type":"mention-@"}],"type":"paragraph"})")},
  };
  for (const Case& each : cases) EXPECT_EQ(converted(each.markdown), each.expected) << each.markdown;
}

TEST(MarkdownToEditorDoc, ReferenceLinkIsResolvedByTheParser) {
  // The parser resolves reference-style links; they keep their text and target like inline links.
  EXPECT_EQ(converted("[a][r]\n\n[r]: https://a.example"),
            doc(R"({"content":[{"marks":[{"attrs":{"href":"https://a.example"},"type":"link"}],"text":"a","type":"text"}],"type":"paragraph"})"));
}

TEST(MarkdownToEditorDoc, RefusesMarkdownBeyondTheLimits) {
  EXPECT_EQ(converted(std::string(buffer::kMaxMarkdownBytes + 1, 'a')),
            "error: Failed to parse markdown: markdown is too large: 2097153 bytes, at most 2097152");
  const std::string too_deep = "error: Failed to parse markdown: markdown is nested too deeply: more than 100 levels";
  EXPECT_EQ(converted(std::string(200, '>') + " quoted"), too_deep);
  EXPECT_EQ(converted(std::string(5'000, '~') + "x" + std::string(5'000, '~')).substr(0, 6), "{\"cont");
  std::string nested_lists;
  for (int level = 0; level < 150; ++level) nested_lists += std::string(level * 2, ' ') + "- a\n";
  EXPECT_EQ(converted(nested_lists), too_deep);
  EXPECT_NE(converted(std::string(99, '>') + " quoted"), too_deep);
}

}  // namespace
