#include <export-core/markup.hpp>

#include <gtest/gtest.h>

namespace {

using export_core::escape_markup;

TEST(EscapeMarkup, PutsABackslashBeforeEverySignThatMeansSomething) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a_b*c", "a\\_b\\*c"},
      {"\\", "\\\\"},
      {"#import \"@preview/x:0.1.0\"", "\\#import \"\\@preview\\/x:0.1.0\""},
      {"$x$ <l> @r [a]{b}", "\\$x\\$ \\<l\\> \\@r \\[a\\]\\{b\\}"},
      // Raw text, comments and the non-breaking space.
      {"one ` tick", "one \\` tick"},
      {"a // b /* c", "a \\/\\/ b \\/\\* c"},
      {"tilde~x", "tilde\\~x"},
      // Headings, lists, numbered lists, dashes.
      {"= h", "\\= h"},
      {"- l", "\\- l"},
      {"+ e", "\\+ e"},
      {"a -- b, c+d=e", "a \\-\\- b, c\\+d\\=e"},
      // A full stop is a numbered item only directly after digits at the start of a line.
      {"1. e", "1\\. e"},
      {"2024.", "2024\\."},
      {"  12. indented", "  12\\. indented"},
      {"line\n3. next\r\n4. again", "line\n3\\. next\r\n4\\. again"},
      {"a 1. b", "a 1. b"},
      {"v1.2", "v1.2"},
      {"1 . x", "1 . x"},
      {"1.5. x", "1\\.5. x"},
      // Everything else is copied, line breaks and quotation marks included.
      {"\"quoted\" 'single'\n\nnext", "\"quoted\" 'single'\n\nnext"},
      {"Grüße 会议", "Grüße 会议"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_markup(c.in), c.out) << c.in;
}

}  // namespace
