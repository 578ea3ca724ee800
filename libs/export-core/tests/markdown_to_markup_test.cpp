#include <export-core/markup.hpp>

#include <gtest/gtest.h>

namespace {

using export_core::markdown_to_markup;

TEST(MarkdownToMarkup, TranslatesEachConstruct) {
  const struct {
    const char* md;
    const char* markup;
  } cases[] = {
      {"# One\n\n## Two\n\n### Three\n\n#### Four\n\n##### Five\n\n###### Six",
       "= One\n\n== Two\n\n=== Three\n\n==== Four\n\n===== Five\n\n====== Six"},
      {"first\nsecond  \nthird", "first\nsecond\\\nthird"},
      {"*em* and **strong**", "_em_ and *strong*"},
      {"> quoted\n\nafter", "#quote(block: true)[\nquoted\n\n]\n\nafter"},
      // Tight nested list: every marker starts a line, nested ones indented.
      {"- a\n  - b\n- c", "- a\n  - b\n\n- c"},
      {"3. x\n3. y\n3. z", "3. x\n4. y\n5. z"},
      {"- loose\n\n- list", "- loose\n\n\n- list"},
      // Code spans and link destinations as string literals; a semicolon ends the call.
      {"run `say \"hi\" \\n` now", "run #raw(\"say \\\"hi\\\" \\\\n\"); now"},
      {"`f`(x) and `o`.field", "#raw(\"f\");(x) and #raw(\"o\");.field"},
      {"[the site](https://e.com/a\"b) ok", "#link(\"https://e.com/a\\\"b\")[the site]; ok"},
      {"[mail](MAILTO:a@b.c)", "#link(\"MAILTO:a@b.c\")[mail];"},
      // Any other destination is its text alone.
      {"[click](javascript:alert(1)) [rel](notes.md)", "click rel"},
      {"[t](http://x \"title\")", "#link(\"http://x\")[t];"},
      {"![an *image*](pic.png)", "an _image_"},
      {"a <b>bold</b> c\n\n<div>\nblock\n</div>\n\nend", "a bold c\n\nend"},
      {"before\n\n---\n\nafter", "before\n\nafter"},
      {"```\ncode #x\n```", "code \\#x"},
      // No extensions: strikethrough, tables and task lists stay text.
      {"~~gone~~", "\\~\\~gone\\~\\~"},
      {"| a | b |\n|---|---|\n| 1 | 2 |", "| a | b |\n|\\-\\-\\-|\\-\\-\\-|\n| 1 | 2 |"},
      {"- [ ] todo", "- \\[ \\] todo"},
      // Text is escaped; trailing white space goes.
      {"price $5 #tag_x", "price \\$5 \\#tag\\_x"},
      {"word\n\n\n", "word"},
      {"   \n\t\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(markdown_to_markup(c.md), c.markup) << c.md;
}

TEST(MarkdownToMarkup, DeepNestingNeedsNoRecursion) {
  std::string md(50000, '>');
  md += " deep";
  const std::string out = markdown_to_markup(md);
  EXPECT_NE(out.find("deep"), std::string::npos);
}

}  // namespace
