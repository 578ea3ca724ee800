#include <buffer/markdown.hpp>

#include <gtest/gtest.h>

namespace {

std::string html(std::string_view markdown) {
  auto out = buffer::opinionated_md_to_html(markdown);
  EXPECT_TRUE(out) << markdown;
  return out ? *out : std::string();
}

TEST(OpinionatedMdToHtml, HouseStyle) {
  struct Case {
    const char* markdown;
    const char* expected;
  };
  const Case cases[] = {
      {"", ""},
      {"Title\n======\nText", "<p>Title\nText</p>\n"},
      {"Title\n=====\nText", "<h1>Title</h1>\n<p>Text</p>\n"},
      {"# A\n## B\ntext", "<h1>B</h1>\n<p>text</p>\n"},
      {"# A\ntext\n## B\nmore", "<h1>A</h1>\n<p>text</p>\n<p>\u00a0</p>\n<h1>B</h1>\n<p>more</p>\n"},
      {"# A\n\n***\n\n# B", "<h1>A</h1>\n<p>\u00a0</p>\n<h1>B</h1>\n"},
      {"1. one\n2. two", "<ul>\n<li>one</li>\n<li>two</li>\n</ul>\n"},
      {"| a | b |\n|---|---|", "<p>| a | b |\n|---|---|</p>\n"},
      {"see www.example.com", "<p>see <a href=\"http://www.example.com\">www.example.com</a></p>\n"},
      {"<b>bold</b>", "<p><b>bold</b></p>\n"},
      {"line ——\n\u2014\u2014\nnext", "<p>line ——\nnext</p>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(html(c.markdown), c.expected) << c.markdown;
}

TEST(OpinionatedMdToHtml, CarriageReturnsDoNotChangeTheResult) {
  EXPECT_EQ(html("# A\r\ntext\r\n## B\r\n- x\r\n- y"), html("# A\ntext\n## B\n- x\n- y"));
}

TEST(OpinionatedMdToHtml, MentionsBecomeDataAnchorsWithoutScript) {
  EXPECT_EQ(html("Hello @[Ana](human:42)"),
            "<p>Hello <a class=\"mention\" data-mention=\"true\" data-id=\"42\" data-type=\"human\" "
            "data-label=\"Ana\" href=\"/app/human/42\">@Ana</a></p>\n");
  EXPECT_EQ(html("@[Ana](human:a:b)"),
            "<p><a class=\"mention\" data-mention=\"true\" data-id=\"a:b\" data-type=\"human\" "
            "data-label=\"Ana\" href=\"/app/human/a%3Ab\">@Ana</a></p>\n");
  EXPECT_EQ(html("@[Ana](nocolon)"), "<p>@<a href=\"nocolon\">Ana</a></p>\n");
  EXPECT_EQ(html("[Ana](human:42)"), "<p><a href=\"\">Ana</a></p>\n");
}

TEST(OpinionatedMdToHtml, MentionPartsAreEscapedAndCannotBreakOut) {
  EXPECT_EQ(html("@[A\"na' <b>](hu\"man:4'2)"),
            "<p><a class=\"mention\" data-mention=\"true\" data-id=\"4&#39;2\" data-type=\"hu&quot;man\" "
            "data-label=\"A&quot;na&#39; &lt;b&gt;\" href=\"/app/hu%22man/4%272\">@A\"na' &lt;b&gt;</a></p>\n");
}

TEST(OpinionatedMdToHtml, MentionInCodeStaysAsWritten) {
  EXPECT_EQ(html("`@[Ana](human:42)`"), "<p><code>@[Ana](human:42)</code></p>\n");
}

TEST(OpinionatedMdToHtml, RefusesInputTooLargeOrNestedTooDeeply) {
  const std::string too_deep = "markdown is nested too deeply: more than 100 levels";
  const struct {
    std::string markdown;
    std::string error;  // empty: converts
  } cases[] = {
      {std::string(50, '>') + " quoted", ""},
      {std::string(99, '>') + " quoted", ""},  // 99 quotes and their paragraph: 100 levels
      {std::string(100, '>') + " quoted", too_deep},
      {std::string(20'000, '>') + " quoted", too_deep},
      {[] {
         std::string list;
         for (int level = 0; level < 150; ++level) list += std::string(2 * level, ' ') + "- item\n";
         return list;
       }(),
       too_deep},
      {std::string(5'000, '*') + "x" + std::string(5'000, '*'), too_deep},
      {std::string(buffer::kMaxMarkdownBytes, 'a'), ""},
      {std::string(buffer::kMaxMarkdownBytes + 1, 'a'), "markdown is too large: 2097153 bytes, at most 2097152"},
  };
  for (const auto& c : cases) {
    auto out = buffer::opinionated_md_to_html(c.markdown);
    if (c.error.empty()) {
      EXPECT_TRUE(out) << c.markdown.substr(0, 40) << ": " << out.error().to_string();
    } else {
      EXPECT_EQ(out ? std::string("converted") : out.error().to_string(), c.error) << c.markdown.substr(0, 40);
    }
  }
}

TEST(OpinionatedMdToHtml, ErrorTexts) {
  using Kind = buffer::Error::Kind;
  EXPECT_EQ((buffer::Error{Kind::ParseMarkdown, ""}.to_string()), "failed to parse markdown");
  EXPECT_EQ((buffer::Error{Kind::RenderMarkdown, ""}.to_string()), "failed to render markdown");
  EXPECT_EQ((buffer::Error{Kind::RenderHtml, ""}.to_string()), "failed to render html");
  EXPECT_EQ((buffer::Error{Kind::ParseHtml, ""}.to_string()), "failed to parse html");
}

}  // namespace
