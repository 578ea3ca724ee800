#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

TEST(Utf8, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string_view input;
    std::string_view output;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                            // truncated sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: two
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                          // cut-off emoji at the end: one
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.input), c.output);
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.output);
  }
}

// The check skips ASCII a word at a time: a sequence at any offset of a long text is still checked.
TEST(Utf8, ChecksSequencesAtEveryOffsetOfLongAsciiText) {
  const std::string ascii(40, 'a');
  for (std::size_t at = 0; at <= ascii.size(); ++at) {
    const auto with = [&](std::string_view bytes) { return ascii.substr(0, at) + std::string(bytes) + ascii.substr(at); };
    EXPECT_TRUE(is_valid_utf8(with("\xC3\xA9"))) << at;
    EXPECT_TRUE(is_valid_utf8(with("\xF0\x9F\x98\x80"))) << at;
    EXPECT_FALSE(is_valid_utf8(with("\xFF"))) << at;
    EXPECT_FALSE(is_valid_utf8(with("\xE2\x82"))) << at;  // cut short by the ASCII after it
    EXPECT_FALSE(is_valid_utf8(ascii.substr(0, at) + "\xF0\x9F\x98")) << at;  // cut short by the end
  }
}

TEST(Utf8, DecodesCodePointsAndKnowsWhiteSpace) {
  const auto nbsp = decode_utf8("\xC2\xA0x");
  EXPECT_TRUE(nbsp.valid);
  EXPECT_EQ(nbsp.length, 2u);
  EXPECT_EQ(nbsp.code_point, U'\u00A0');
  EXPECT_TRUE(is_unicode_white_space(nbsp.code_point));
  EXPECT_TRUE(is_unicode_white_space(U'\u3000'));
  EXPECT_FALSE(is_unicode_white_space(U'\u200B'));  // zero-width space is not White_Space
  EXPECT_FALSE(decode_utf8("\x85").valid);         // a lone continuation byte is not NEL
}

TEST(Utf8, TruncatesOnlyAtTheStartOfACodePoint) {
  const std::string text = "a\u00e9\u20ac\U0001F600";  // 1, 2, 3 and 4 bytes
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {0, ""}, {1, "a"}, {2, "a"}, {3, "a\u00e9"}, {5, "a\u00e9"}, {6, "a\u00e9\u20ac"}, {9, "a\u00e9\u20ac"},
      {10, text}, {100, text}};
  for (const auto& [limit, expected] : cases) EXPECT_EQ(truncate_utf8(text, limit), expected) << limit;
}

}  // namespace
}  // namespace base
