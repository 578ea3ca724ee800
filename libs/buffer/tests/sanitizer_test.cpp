// What a note can carry into the web view once it is HTML.
#include <buffer/markdown.hpp>

#include <gtest/gtest.h>

namespace {

TEST(MarkdownSanitising, DangerousMarkupIsRemoved) {
  struct Case {
    const char* markdown;
    const char* expected;
  };
  const Case cases[] = {
      {"<script>alert(1)</script>", "\n"},
      {"hi <img src=x onerror=alert(1)>", "<p>hi <img src=\"x\"></p>\n"},
      {"<iframe src=\"https://evil\"></iframe>", "\n"},
      {"[x](javascript:alert(1))", "<p><a href=\"\">x</a></p>\n"},
      {"<a href=\"JaVa&#x53;cript:alert(1)\">x</a>", "<p><a href=\"\">x</a></p>\n"},
      {"<a href=\"java\tscript:alert(1)\">x</a>", "<p><a href=\"\">x</a></p>\n"},
      {"<a href=\"  javascript:alert(1)\">x</a>", "<p><a href=\"\">x</a></p>\n"},
      {"![i](data:image/png;base64,AAAA)", "<p><img src=\"\" alt=\"i\"></p>\n"},
      {"<a href=\"https://ok.example/a?b=1\" onclick=\"x()\" style=\"color:red\">ok</a>",
       "<p><a href=\"https://ok.example/a?b=1\">ok</a></p>\n"},
      {"<div onmouseover=\"x()\"><form action=\"/x\"><input value=1>text</form></div>",
       "<div>text</div>\n"},
      {"&lt;script&gt;alert(1)&lt;/script&gt;", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>\n"},
      {"<svg><script>alert(1)</script></svg>after", "<p>after</p>\n"},
      {"<!-- hidden --> text", " text\n"},
      {"[rel](/app/notes/1) [mail](mailto:a@b.c)",
       "<p><a href=\"/app/notes/1\">rel</a> <a href=\"mailto:a@b.c\">mail</a></p>\n"},
      {"line<br/>break", "<p>line<br>break</p>\n"},
  };
  for (const auto& c : cases) {
    auto out = buffer::opinionated_md_to_html(c.markdown);
    ASSERT_TRUE(out) << c.markdown;
    EXPECT_EQ(*out, c.expected) << c.markdown;
  }
}

TEST(MarkdownSanitising, ForgedMentionPlaceholdersDoNothing) {
  auto out = buffer::opinionated_md_to_html("\xEE\x80\x80" "0\xEE\x80\x81 and [l](https://x/\xEE\x80\x80" "0\xEE\x80\x81)");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->find("mention"), std::string::npos) << *out;
}

}  // namespace
